// The five cluster pages and their list builders (page operations of CClusterManager
// and CCluster). Names, addresses and other values from cluster.conf and the requests
// are HTML-escaped where they go into HTML and script-escaped where they go into script
// arrays; option values and the attribute values of the server form are quoted.
#include <syslog.h>

#include <memory>
#include <string>

#include "cluster/model/ClusterManager.h"
#include "cluster/nodegrid/NodegridSettings.h"
#include "cluster/pages/PageTexts.h"
#include "cluster/pages/Template.h"
#include "foundation/text/WebEscape.h"

namespace {

using klv::cluster::CMarkerTable;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;

// Copies text into a new array (array new) ending in '\0'; the list builders return it, so their
// callers own it and delete it, here through unique_ptr<char[]>.
char *NewText(const std::string &text) {
  char *copy = new char[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Wraps leePlantilla's result so that it is freed as an array; a null result stays null, and each
// page checks for it before writing.
std::unique_ptr<char[]> ReadTemplate(const std::string &path) {
  return std::unique_ptr<char[]>(leePlantilla(path.c_str()));
}

// The page's template; without it a line that names the missing file goes to out.
std::unique_ptr<char[]> ReadTemplateOrSay(const char *page, FILE *out) {
  std::string path = klv::cluster::TemplatePath(page);
  std::unique_ptr<char[]> text = ReadTemplate(path);
  if (!text) {
    fprintf(out, "No encuentro la plantilla %s\n", path.c_str());
    fflush(out);
  }
  return text;
}

// The text set for the run's language code g_Language, passed with each page's text table to
// AddTexts.
klv::cluster::LanguageSet RunLanguage() {
  return klv::cluster::PageLanguageSet(g_Language);
}

// An attribute value of the server form: quoted, so that the template writes the marker
// bare and the default (two double quotes) stands for an empty value.
std::string Attribute(const std::string &value) {
  return "\"" + HtmlEscape(value) + "\"";
}

// "<td>" or the highlighted cell of a failed request, then the text and "</td>".
std::string StateCell(const std::string &state, const std::string &text) {
  // Only a server whose state is ERR_HTTP_REQUEST gets the orange cell; the text shown in it may
  // be another value, such as one object's result.
  std::string cell = state == "ERR_HTTP_REQUEST" ? "<td style=\"COLOR:orangered\">" : "<td>";
  return cell + HtmlEscape(text) + "</td>";
}

std::string ObjectCell(const std::string &object, const std::string &link) {
  // An object name shorter than two characters, such as a single blank, shows as UNKNOWN with no
  // link.
  if (object.size() < 2) return "<td>UNKNOWN</td>";
  return "<td><a href=\"" + HtmlEscape(link) + "\">" + HtmlEscape(object) + "</a></td>";
}

}  // namespace

// One OPTION per cluster in list order, with the escaped name as both value and label; only the
// cluster equal to selected is marked, so a null selected marks none.
char *CClusterManager::genArrayClusters(CCluster *selected) {
  std::string out;
  for (CCluster *cluster : *this) {
    std::string name = HtmlEscape(cluster->getName());
    out += cluster == selected ? "<OPTION selected value =\"" : "<OPTION value =\"";
    out += name + "\">" + name + "</OPTION>\n";
  }
  return NewText(out);
}

// Each server becomes an OPTION whose value is its name and whose label is "ip - name -
// [ip:port]"; a null cluster gives an empty text.
char *CClusterManager::genArrayServers(CCluster *cluster) {
  std::string out;
  if (cluster) {
    for (CServer *server : *cluster) {
      std::string name = HtmlEscape(server->name), ip = HtmlEscape(server->ip);
      out += "<OPTION value =\"" + name + "\">" + ip + " - " + name + " - [" + ip + ":" +
             HtmlEscape(server->port) + "]</OPTION>\n";
    }
  }
  return NewText(out);
}

void CClusterManager::writeMainPageFromTemplate(CCluster *selected, const char *alert, FILE *out) {
  std::unique_ptr<char[]> text = ReadTemplate(klv::cluster::TemplatePath("indexClusters"));
  if (!text) return;  // the main page writes nothing at all without its template
  CMarkerTable table;
  table.AddTexts(klv::cluster::kIndexTexts, klv::cluster::kIndexTextsCount, RunLanguage());
  table.Add("ONLOAD_ALERT");
  table.Add("SELECT_CLUSTERS");
  table.Add("SELECT_SERVERS");
  table.Set("ONLOAD_ALERT", alert ? alert : "");
  std::string clusters, servers;
  // Without a selected cluster both markers get empty texts, the cluster list included.
  if (selected) {
    std::unique_ptr<char[]> c(genArrayClusters(selected));
    std::unique_ptr<char[]> s(genArrayServers(selected));
    clusters = c.get();
    servers = s.get();
  }
  table.Set("SELECT_CLUSTERS", clusters);
  table.Set("SELECT_SERVERS", servers);
  table.Write(out, text.get());
}

void CClusterManager::writeClusterNamePageFromTemplate(bool edit, FILE *out, CCluster *cluster) {
  std::unique_ptr<char[]> text = ReadTemplateOrSay("nameCluster", out);
  if (!text) return;
  CMarkerTable table;
  table.AddTexts(klv::cluster::kNameClusterTexts, klv::cluster::kNameClusterTextsCount,
                 RunLanguage());
  table.Add("TR_NAME_CLUSTER");
  table.Add("TR_LISTA_CLUSTERS");
  table.Add("EDIT_CLUSTER_NAME");
  // The name box is filled only when editing with a cluster given; a new cluster, or edit with a
  // null cluster, starts empty.
  table.Set("TR_NAME_CLUSTER", edit && cluster ? HtmlEscape(cluster->getName()) : "");
  table.Set("EDIT_CLUSTER_NAME", edit ? "1" : "0");
  std::string names;
  // The names become the body of a script array, each one quoted, script-escaped and joined by ",
  // ": clusters a and b give "a", "b".
  for (CCluster *c : *this) {
    if (!names.empty()) names += ", ";
    names += "\"" + ScriptEscape(c->getName()) + "\"";
  }
  table.Set("TR_LISTA_CLUSTERS", names);
  table.Write(out, text.get());
}

void CClusterManager::writeClusterDisabledPageFromTemplate(FILE *out) {
  std::unique_ptr<char[]> text = ReadTemplateOrSay("clusterDisabled", out);
  if (!text) return;
  CMarkerTable table;
  table.AddTexts(klv::cluster::kClusterDisabledTexts, klv::cluster::kClusterDisabledTextsCount,
                 RunLanguage());
  table.Write(out, text.get());
}

void CCluster::writeSrvPageFromTemplate(bool edit, FILE *out, CStringLista *,
                                        std::string clusterName, CServer *server) {
  // Without its template this page writes nothing to out and only logs to syslog, unlike the name
  // and disabled pages, which name the missing file on out.
  std::unique_ptr<char[]> text = ReadTemplate(klv::cluster::TemplatePath("dataServer"));
  if (!text) {
    syslog(LOG_ERR, "NODEGRID: Unable to find html file\n");
    return;
  }
  CMarkerTable table;
  table.AddTexts(klv::cluster::kDataServerTexts, klv::cluster::kDataServerTextsCount,
                 RunLanguage());
  static const char *const kMarkers[] = {
      "LABEL_SRV",        "LABEL_IP",          "LABEL_PORT",    "LABEL_USER",      "LABEL_PASS",
      "LABEL_OBJ",        "LAB_SELECTED1",     "LAB_SELECTED2", "LAB_SELECTED3",   "LAB_SELECTED4",
      "LAB_HTTP_CHECKED", "LAB_HTTPS_CHECKED", "IP_LOCAL",      "CURRENT_CLUSTER", "SERVER_IP",
      "SERVER_PORT",      "TR_LISTA_SERVERS",  "SERVER_NAME",   "TR_HTTP_RADIO",   "TR_HTTPS_RADIO",
      "LABEL_PORT_SECURE"};
  // Every marker is registered before any Set; the LABEL_ markers stay unset for a new server, so
  // their defaults apply.
  for (const char *marker : kMarkers) table.Add(marker);
  // LAB_SELECTED1 to LAB_SELECTED4 are always set empty, in both the edit form and the new form.
  for (int i = 1; i <= 4; ++i) table.Set(("LAB_SELECTED" + std::to_string(i)).c_str(), "");
  table.Set("IP_LOCAL", HtmlEscape(g_IpMaster));
  table.Set("CURRENT_CLUSTER", HtmlEscape(clusterName));
  table.Set("SERVER_PORT", HtmlEscape(g_LocalPort));
  table.Set("TR_HTTP_RADIO", "HTTP");
  table.Set("TR_HTTPS_RADIO", "HTTPS");
  std::string names;
  for (CServer *s : *this) {
    if (!names.empty()) names += ", ";
    names += "\"" + ScriptEscape(s->name) + "\"";
  }
  table.Set("TR_LISTA_SERVERS", names);
  if (edit && server) {
    table.Set("LABEL_SRV", Attribute(server->name));
    table.Set("LABEL_IP", Attribute(server->ip));
    table.Set("LABEL_PORT", Attribute(server->port));
    table.Set("LABEL_USER", Attribute(server->user));
    // A single blank object means none, so LABEL_OBJ keeps its default instead of getting a quoted
    // blank.
    if (server->object != " ") table.Set("LABEL_OBJ", Attribute(server->object));
    table.Set("LABEL_PORT_SECURE", Attribute(server->portstunnel));
    table.Set("SERVER_NAME", HtmlEscape(server->name));
    table.Set("SERVER_IP", HtmlEscape(server->ip));
    // httpflag chooses which radio is checked: true checks HTTP and false checks HTTPS, while a
    // new server starts with HTTP checked.
    table.Set("LAB_HTTP_CHECKED", server->httpflag ? "checked" : "");
    table.Set("LAB_HTTPS_CHECKED", server->httpflag ? "" : "checked");
  } else {
    table.Set("SERVER_NAME", "");
    table.Set("SERVER_IP", "");
    table.Set("LAB_HTTP_CHECKED", "checked");
    table.Set("LAB_HTTPS_CHECKED", "");
  }
  table.Write(out, text.get());
}

void CCluster::writeHttpclustplFromTemplate(CServer *server, CStringLista *objects, FILE *out) {
  std::string path = klv::cluster::TemplatePath("inform");
  std::unique_ptr<char[]> text = ReadTemplate(path);
  if (!text) {
    // A missing template is reported by its path on out, and no report is written.
    fprintf(out, "html file is not created %s\n", path.c_str());
    fflush(out);
    return;
  }
  CMarkerTable table;
  table.AddTexts(klv::cluster::kInformTexts, klv::cluster::kInformTextsCount, RunLanguage());
  table.Add("TR_IP_URL");
  table.Add("STATUS_TABLE_ELEMENTS");
  table.Set("TR_IP_URL", "IP/URL");
  std::unique_ptr<char[]> rows(genTableObjectsElement(server, objects));
  table.Set("STATUS_TABLE_ELEMENTS", rows.get());
  table.Write(out, text.get());
}

char *CCluster::genTableObjectsElement(CServer *server, CStringLista *objects) {
  // count becomes the rowspan of each server's four leading cells, so they span one row per
  // object; for example, three objects give rowspan=3.
  std::string count = objects ? std::to_string(objects->size()) : "0";
  std::string linkDir = g_InstallDir + "/logs/";
  std::string out;
  // This is either only the given server or every server of this cluster, in list order.
  std::list<CServer *> servers;
  if (server)
    servers.push_back(server);
  else
    servers.assign(begin(), end());
  for (CServer *s : servers) {
    out += "<tr>";
    // The ip, name, type and port cells open the server's first row, each spanning all of its
    // object rows.
    for (const std::string *value : {&s->ip, &s->name, &s->type, &s->port})
      out += "<td rowspan=" + count + ">" + HtmlEscape(*value) + "</td>";
    // Without an object list each server takes one row: its own object is linked to ip + "1.html"
    // and its state is shown as the result.
    if (!objects) {
      out += ObjectCell(s->object, linkDir + s->ip + "1" + ".html");
      out += StateCell(s->state, s->state);
      out += "</tr>";
      continue;
    }
    int number = 1;
    // results is walked beside the objects, the first result going with the first object; objects
    // past the end of results get "-".
    CStringLista::const_iterator result = s->results.begin();
    for (const std::string &object : *objects) {
      // Only the first object row shares the <tr> opened above with the server cells; later rows
      // open their own.
      if (number > 1) out += "<tr>";
      // Link names number the objects from 1, so for ip X the second object links to X2.htm in the
      // logs folder under the install folder.
      out += ObjectCell(object, linkDir + s->ip + std::to_string(number) + ".htm");
      if (result != s->results.end()) {
        out += StateCell(s->state, *result);
        ++result;
      } else {
        out += "<td>-</td>";
      }
      out += "</tr>";
      ++number;
    }
  }
  return NewText(out);
}
