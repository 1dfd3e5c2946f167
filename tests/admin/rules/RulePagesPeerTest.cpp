// The rule list pages of a running kelvane_server: the list, new rules, their action,
// order, rename and delete, checked in etc/kelvane.conf; rule names that the rule file
// could not carry are refused before a rule is created; which requests are relayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"

using namespace klvtest;

namespace {

// Gives the test installation a rule file holding exactly the text passed, so each daemon starts
// from a known rule list.
CTestInstallOptions WithRules(const std::string &rules) {
  CTestInstallOptions o;
  o.files["etc/kelvane.conf"] = rules;
  return o;
}

// R0 allows and Staff denies with one ip entry; Staff comes second, so moving it and changing R0's
// action both show up in the file.
const char kTwoRules[] =
    "rule R0\n{\n\taction allow\n}\n\nrule Staff\n{\n\taction "
    "deny\n\tip\n\t{\n\t\t10.0.0.1\n\t}\n}\n";

}  // namespace

// With R0 taken, the first NuevaRegla creates R1 and the second R2, each appended with action
// allow; the page names the new rule and checks the allow button.
TEST(RulePages, NewRulesAreNamedAfterTheFirstFreeNumberAndAllow) {
  CPagesDaemon d(WithRules("rule R0\n{\n\taction allow\n}\n"));
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string page = d.Page("/cgi-bin/NuevaRegla?LANG=eng");
  EXPECT_NE(page.find("<strong>R1</strong>"), std::string::npos) << page;
  // Radio value 0 stands for allow and 1 for deny, the same mapping the action test below checks.
  EXPECT_NE(page.find("value=\"0\" checked>"), std::string::npos);
  EXPECT_EQ(page.find("value=\"1\" checked>"), std::string::npos);
  d.Page("/cgi-bin/NuevaRegla?LANG=eng");
  std::string rules = d.Read("etc/kelvane.conf");
  EXPECT_EQ(RuleNames(rules), (std::vector<std::string>{"R0", "R1", "R2"})) << rules;
  EXPECT_EQ(RuleBlock(rules, "R2"), "rule R2\n{\n\taction allow\n}\n");
  // Relayed lists the name of each relayed page, one per line, in the order the requests came.
  EXPECT_EQ(d.Relayed(), "NuevaRegla\nNuevaRegla\n");
}

TEST(RulePages, ActionOrderRenameAndDelete) {
  CPagesDaemon d(WithRules(kTwoRules));
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  // Reads the rule file afresh on each call and reports allow only when the rule's block holds an
  // allow line.
  auto action = [&](const std::string &rule) {
    std::string block = RuleBlock(d.Read("etc/kelvane.conf"), rule);
    return block.find("\taction allow\n") != std::string::npos ? "allow" : "deny";
  };
  struct Case {
    const char *value, *expected;
  } actions[] = {{"1", "deny"}, {"0", "allow"}, {"", "deny"}, {"00", "allow"}, {"x", "deny"}};
  for (const Case &c : actions) {
    std::string page =
        d.Page(std::string("/cgi-bin/ruleaction?LANG=eng&NombreRegla=R0&action=") + c.value);
    EXPECT_STREQ(action("R0"), c.expected) << c.value;
    EXPECT_NE(
        page.find(std::string("value=\"") + (c.expected[0] == 'a' ? "0" : "1") + "\" checked>"),
        std::string::npos)
        << c.value;
  }
  // Kept to prove that the three refused requests below leave the rule file as it was; they are
  // not relayed either, since the relay list at the end holds only the five ruleaction entries of
  // the loop.
  std::string before = d.Read("etc/kelvane.conf");
  EXPECT_EQ(d.Page("/cgi-bin/RuleAction?LANG=eng&action=1"), ErrorBody("eng", "NO_NOMBRE_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/RuleAction?LANG=eng&NombreRegla=R0"),
            ErrorBody("eng", "NO_ACTION_REGLA"));
  // Without LANG the error still comes back in English.
  EXPECT_EQ(d.Page("/cgi-bin/RuleAction?action=1&NombreRegla=R0"),
            ErrorBody("eng", "MANAGER_ERROR"));
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);

  // Order: the list shows the moved rule selected.
  std::string list = d.Page("/cgi-bin/OrdenarReglas?LANG=eng&Ordenar=Subir&NombreRegla=Staff");
  EXPECT_EQ(RuleNames(d.Read("etc/kelvane.conf")), (std::vector<std::string>{"Staff", "R0"}));
  EXPECT_NE(list.find("<option value=\"Staff\" selected>Staff</option>"), std::string::npos);
  // The lowercase value is not taken as Subir: Staff moves back below R0.
  d.Page("/cgi-bin/OrdenarReglas?LANG=eng&Ordenar=subir&NombreRegla=Staff");
  EXPECT_EQ(RuleNames(d.Read("etc/kelvane.conf")), (std::vector<std::string>{"R0", "Staff"}));
  EXPECT_EQ(d.Page("/cgi-bin/OrdenarReglas?LANG=eng&NombreRegla=Staff"),
            ErrorBody("eng", "NO_ORDENAR_REGLAS"));

  // Rename: the same name, a taken name, a new name (the page then names the rule by it).
  std::string same = d.Page("/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=R0&NuevoNombreRegla=R0");
  // A rename to the rule's own name or to a taken name only raises an alert, yet both are still
  // relayed, which makes four RenombrarRegla entries below.
  EXPECT_NE(same.find(AlertOf("eng", "MISMO_NOMBRE_REGLA")), std::string::npos);
  std::string taken =
      d.Page("/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=R0&NuevoNombreRegla=Staff");
  EXPECT_NE(taken.find(AlertOf("eng", "NOMBRE_REGLA_EXISTENTE")), std::string::npos);
  std::string renamed =
      d.Page("/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=R0&NuevoNombreRegla=Teachers");
  EXPECT_NE(renamed.find(AlertOf("eng", "NOMBRE_REGLA_CAMBIADO")), std::string::npos);
  EXPECT_NE(renamed.find("<strong>Teachers</strong>"), std::string::npos);
  // The renamed rule keeps its place at the top.
  EXPECT_EQ(RuleNames(d.Read("etc/kelvane.conf")), (std::vector<std::string>{"Teachers", "Staff"}));
  // Names used as they stand: an escape is part of the name.
  d.Page("/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=Teachers&NuevoNombreRegla=My%20Rule");
  EXPECT_EQ(RuleNames(d.Read("etc/kelvane.conf")),
            (std::vector<std::string>{"My%20Rule", "Staff"}));

  // Delete, then the list without it.
  std::string after = d.Page("/cgi-bin/BorrarRegla?LANG=eng&NombreRegla=Staff");
  // The deleted name is gone from the whole page, not only from the list.
  EXPECT_EQ(after.find("Staff"), std::string::npos);
  EXPECT_NE(after.find("<option value=\"My%20Rule\">My%20Rule</option>"), std::string::npos);
  EXPECT_EQ(RuleNames(d.Read("etc/kelvane.conf")), (std::vector<std::string>{"My%20Rule"}));
  EXPECT_EQ(d.Relayed(),
            "ruleaction\nruleaction\nruleaction\nruleaction\nruleaction\nOrdenarReglas\n"
            "OrdenarReglas\nRenombrarRegla\nRenombrarRegla\nRenombrarRegla\nRenombrarRegla\n"
            "BorrarRegla\n");
}

TEST(RulePages, NamesTheRuleFileCouldNotCarryAreRefused) {
  CPagesDaemon d(WithRules(kTwoRules));
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string before = d.Read("etc/kelvane.conf");
  // Sent byte for byte: a double quote, a line feed and a brace inside the name.
  for (const char *name : {"a\"b", "a\nb", "a{b", "a#b"}) {
    std::string rename = d.Page(
        std::string("/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=R0&NuevoNombreRegla=") + name);
    // Each refusal comes before the page acts: the file stays as it was and nothing is relayed,
    // whether the name is a new name for R0 or the rule AgregarIPs would add to.
    EXPECT_EQ(rename, RefusalBody("eng", "NO_NOMBRE_REGLA")) << name;
    std::string add = d.Page(std::string("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=") + name +
                             "&DesdeIP=10.0.0.1&HastaIP=");
    EXPECT_EQ(add, RefusalBody("eng", "NO_NOMBRE_REGLA")) << name;
  }
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  EXPECT_EQ(d.Relayed(), "");
}

TEST(RulePages, ListAndRulePage) {
  CPagesDaemon d(WithRules(kTwoRules));
  ASSERT_TRUE(d.Start()) << d.Inst().Error();
  // The option whose value equals NombreRegla is selected; the match is case-sensitive, so staff
  // selects none.
  std::string list = d.Page("/cgi-bin/reglas?LANG=esp&NombreRegla=Staff");
  EXPECT_NE(list.find("<option value=\"R0\">R0</option><option value=\"Staff\" selected>Staff"),
            std::string::npos)
      << list;
  std::string none = d.Page("/cgi-bin/reglas?LANG=esp&NombreRegla=staff");
  EXPECT_EQ(none.find(" selected>"), std::string::npos);
  std::string rule = d.Page("/cgi-bin/ModificarRegla?LANG=eng&NombreRegla=Staff");
  EXPECT_NE(rule.find("value=\"1\" checked>"), std::string::npos);
  // The link into the IP page is written with its ampersand escaped.
  EXPECT_NE(rule.find("/cgi-bin/EditarIPs?LANG=eng&amp;NombreRegla=Staff"), std::string::npos);
  // A name that no rule bears shows deny; one written into the page is escaped.
  std::string odd = d.Page("/cgi-bin/ModificarRegla?LANG=eng&NombreRegla=%3Cb%3E'x");
  EXPECT_NE(odd.find("value=\"1\" checked>"), std::string::npos);
  std::string raw = d.Page("/cgi-bin/ModificarRegla?LANG=eng&NombreRegla=<b>'x");
  EXPECT_EQ(raw.find("<b>'x"), std::string::npos);
  // Written raw, the name appears in the page only with its angle brackets and quote escaped.
  EXPECT_NE(raw.find("&lt;b&gt;&#39;x"), std::string::npos);
  // Both pages answer a request without NombreRegla with the same error.
  EXPECT_EQ(d.Page("/cgi-bin/ModificarRegla?LANG=eng"), ErrorBody("eng", "NO_NOMBRE_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/MostrarRenombrarRegla?LANG=eng"), ErrorBody("eng", "NO_NOMBRE_REGLA"));
}
