/*
 * Talks to the daemon's administration pages and reads settings back out of their HTML. CDaemon's
 * three calls fetch a page with the stored account, and GetPage and ReadPage also reject the
 * daemon's error page through IsErrorPage. FormValue and ScriptValue then scan the fetched text.
 * FormValue walks the start tags with ReadTag and matches on the decoded name attribute, while
 * ScriptValue looks for assignments in the page's script. The parsing helpers keep no state
 * between calls.
 */
#include "cli/commands/AdminPages.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <map>

#include "foundation/net/HttpClient.h"

namespace klv {
namespace cli {
namespace {

std::string Lower(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// &amp; &lt; &gt; &quot; &#39; &#NN; and &#xNN; back to their bytes.
std::string DecodeReferences(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // A reference ends at the first ';' after the '&'. If that ';' is more than 8 characters away,
    // or the name is unknown (such as &copy;), the '&' is kept as written and the rest is copied
    // on.
    size_t end = text.find(';', i);
    if (end == std::string::npos || end - i > 8) {
      out += text[i];
      continue;
    }
    std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      // &#65; and &#x41; both give the byte 65. A code outside 1..255, or text strtol cannot read
      // (giving 0), is copied whole with its ';'.
      bool hex = name[1] == 'x' || name[1] == 'X';
      long code = strtol(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
      if (code <= 0 || code > 255) {
        out += text.substr(i, end - i + 1);
        i = end;
        continue;
      }
      out += static_cast<char>(code);
    } else {
      out += text[i];
      continue;
    }
    i = end;
  }
  return out;
}

// One start tag: its lower-cased name and attributes (names lower-cased, values as
// written, a bare attribute with an empty value).
struct Tag {
  std::string name;
  std::map<std::string, std::string> attributes;
  size_t end = 0;  // just after '>'
  // Has tells a bare attribute such as checked or selected from an absent one, since Get gives an
  // empty string for both.
  bool Has(const char *attribute) const { return attributes.count(attribute) != 0; }
  std::string Get(const char *attribute) const {
    auto it = attributes.find(attribute);
    return it == attributes.end() ? std::string() : it->second;
  }
};

// Reads the tag that starts at html[start] == '<'; false when it is none.
bool ReadTag(const std::string &html, size_t start, Tag &tag) {
  size_t p = start + 1;
  size_t nameStart = p;
  while (p < html.size() && (isalnum(static_cast<unsigned char>(html[p])))) ++p;
  // A closing tag, a comment or a declaration has no letter or digit after '<', so it is not read
  // as a start tag.
  if (p == nameStart) return false;
  tag.name = Lower(html.substr(nameStart, p - nameStart));
  tag.attributes.clear();
  while (p < html.size()) {
    while (p < html.size() && isspace(static_cast<unsigned char>(html[p]))) ++p;
    // Running off the end before '>' leaves the tag unfinished, and false is returned.
    if (p >= html.size()) return false;
    if (html[p] == '>') {
      tag.end = p + 1;
      return true;
    }
    // A '/' (as in <input ... />) is skipped wherever it stands between attributes.
    if (html[p] == '/') {
      ++p;
      continue;
    }
    size_t attrStart = p;
    while (p < html.size() && !isspace(static_cast<unsigned char>(html[p])) && html[p] != '=' &&
           html[p] != '>')
      ++p;
    std::string attribute = Lower(html.substr(attrStart, p - attrStart));
    while (p < html.size() && isspace(static_cast<unsigned char>(html[p]))) ++p;
    std::string value;
    if (p < html.size() && html[p] == '=') {
      ++p;
      while (p < html.size() && isspace(static_cast<unsigned char>(html[p]))) ++p;
      if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
        char quote = html[p];
        size_t close = html.find(quote, p + 1);
        // A quoted value without its closing quote makes the whole tag unreadable.
        if (close == std::string::npos) return false;
        value = html.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        size_t valueStart = p;
        while (p < html.size() && !isspace(static_cast<unsigned char>(html[p])) && html[p] != '>')
          ++p;
        value = html.substr(valueStart, p - valueStart);
      }
    }
    // Only the first of repeated attributes is kept, and one with no name (a stray '=') is
    // dropped.
    if (!attribute.empty() && !tag.attributes.count(attribute)) tag.attributes[attribute] = value;
  }
  return false;
}

// The text up to the closing tag of name (case-insensitive), from position from.
size_t FindClose(const std::string &html, size_t from, const std::string &name) {
  // Lower-cases the whole page on each call and finds the first "</name" after from; a nested tag
  // of the same name is not skipped.
  std::string lower = Lower(html);
  return lower.find("</" + name, from);
}

}  // namespace

bool CDaemon::Get(const std::string &path, std::string &body) const {
  char *text = nullptr;
  // The body comes back empty on failure, and the text GetInetResponse returns is released here
  // with delete[].
  bool ok = GetInetResponse(host.c_str(), port, user.c_str(), password.c_str(), nullptr, 0, nullptr,
                            nullptr, path.c_str(), text);
  body = ok && text ? text : "";
  delete[] text;
  return ok;
}

bool CDaemon::GetPage(const std::string &path, std::string &body) const {
  return Get(path, body) && !IsErrorPage(body);
}

bool CDaemon::ReadPage(const std::string &path, std::string &body) const {
  constexpr int kMaxPage = 262144;
  // size goes in as the buffer's room of kMaxPage bytes and comes back as the bytes received, and
  // the buffer is cut to that length.
  std::string buffer(kMaxPage, '\0');
  int size = kMaxPage;
  GetInetFullResponse(host.c_str(), port, user.c_str(), password.c_str(), nullptr, 0, nullptr,
                      nullptr, path.c_str(), size, &buffer[0]);
  buffer.resize(static_cast<size_t>(size));
  int status = 0;
  // The status line must read as HTTP/x.y 200, and the body starts after the first blank line (CR
  // LF CR LF).
  if (sscanf(buffer.c_str(), "HTTP/%*d.%*d %d", &status) != 1 || status != 200) return false;
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  body = buffer.substr(end + 4);
  return !body.empty() && !IsErrorPage(body);
}

bool IsErrorPage(const std::string &body) {
  static const std::string kOpen = "<html><body>", kClose = "</body></html>\r\n";
  // Both the opening and the closing text must match exactly, CR LF included; the same page
  // without them is no error page.
  return body.size() >= kOpen.size() + kClose.size() && body.compare(0, kOpen.size(), kOpen) == 0 &&
         body.compare(body.size() - kClose.size(), kClose.size(), kClose) == 0;
}

bool FormValue(const std::string &html, const std::string &name, std::string &value) {
  bool found = false;
  std::string radio;
  // Every '<' is tried as a start tag, and tags whose decoded name differs are passed over. The
  // first control with the name decides, except for radio buttons.
  for (size_t p = html.find('<'); p != std::string::npos; p = html.find('<', p + 1)) {
    Tag tag;
    if (!ReadTag(html, p, tag) || DecodeReferences(tag.Get("name")) != name) continue;
    if (tag.name == "input") {
      std::string type = Lower(tag.Get("type"));
      if (type == "checkbox") {
        value = tag.Has("checked") ? "1" : "0";
        return true;
      }
      if (type == "radio") {
        // A radio button that is not checked only marks the group as seen, and the scan goes on to
        // the group's other buttons.
        found = true;
        if (tag.Has("checked")) {
          // A checked button without a value attribute sends "on", as a browser does.
          value = DecodeReferences(tag.Has("value") ? tag.Get("value") : "on");
          return true;
        }
        continue;
      }
      value = DecodeReferences(tag.Get("value"));
      return true;
    }
    if (tag.name == "textarea") {
      size_t close = FindClose(html, tag.end, "textarea");
      if (close == std::string::npos) return false;
      // The textarea's text is taken raw up to its closing tag, then decoded.
      value = DecodeReferences(html.substr(tag.end, close - tag.end));
      return true;
    }
    if (tag.name == "select") {
      size_t close = FindClose(html, tag.end, "select");
      if (close == std::string::npos) return false;
      std::string first;
      bool haveFirst = false;
      for (size_t q = html.find('<', tag.end); q != std::string::npos && q < close;
           q = html.find('<', q + 1)) {
        Tag option;
        if (!ReadTag(html, q, option) || option.name != "option") continue;
        std::string optionValue = option.Get("value");
        // An option without a value attribute gives its text, up to the next tag or the select's
        // end.
        if (!option.Has("value")) {
          size_t next = html.find('<', option.end);
          optionValue =
              html.substr(option.end, (next == std::string::npos ? close : next) - option.end);
        }
        optionValue = DecodeReferences(optionValue);
        if (option.Has("selected")) {
          value = optionValue;
          return true;
        }
        if (!haveFirst) {
          first = optionValue;
          haveFirst = true;
        }
      }
      // With no selected option the first one counts; a select with no options gives an empty
      // value and still returns true.
      value = first;
      return true;
    }
  }
  if (found) {
    value.clear();  // a radio group with no button checked sends nothing
    return false;
  }
  return false;
}

bool ScriptValue(const std::string &html, const std::string &name, std::string &value) {
  // A page's script may declare a variable with a default and assign the daemon's value
  // further down: the value in force is the last one assigned.
  bool found = false;
  // Every occurrence is examined, and a later assignment overwrites an earlier one: with mode =
  // 'a' declared and mode = "b" assigned after it, the value is b.
  for (size_t p = html.find(name); p != std::string::npos; p = html.find(name, p + 1)) {
    // A name preceded by a letter, digit or '_' is part of a longer identifier; one followed by
    // such a character fails the '=' test below.
    if (p > 0 && (isalnum(static_cast<unsigned char>(html[p - 1])) || html[p - 1] == '_')) continue;
    size_t q = p + name.size();
    while (q < html.size() && (html[q] == ' ' || html[q] == '\t')) ++q;
    // == is a comparison, not an assignment, and is skipped.
    if (q >= html.size() || html[q] != '=' || (q + 1 < html.size() && html[q + 1] == '=')) continue;
    ++q;
    while (q < html.size() && (html[q] == ' ' || html[q] == '\t')) ++q;
    if (q >= html.size()) break;
    if (html[q] == '\'' || html[q] == '"') {
      char quote = html[q];
      std::string text;
      for (++q; q < html.size() && html[q] != quote && html[q] != '\n'; ++q) {
        // A backslash keeps the next character as it is, so \' yields ' and \n yields n.
        if (html[q] == '\\' && q + 1 < html.size()) ++q;
        text += html[q];
      }
      // A quoted value that is not closed on its own line is not taken.
      if (q >= html.size() || html[q] != quote) continue;
      value = text;
      found = true;
      continue;
    }
    size_t start = q;
    // A bare value ends at a blank, ';', ',', ')' or '<', so in x = 5; the value is 5.
    while (q < html.size() && !isspace(static_cast<unsigned char>(html[q])) && html[q] != ';' &&
           html[q] != ',' && html[q] != ')' && html[q] != '<')
      ++q;
    value = html.substr(start, q - start);
    found = true;
  }
  return found;
}

}  // namespace cli
}  // namespace klv
