#include "platform/actin/EcXml.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/actin/EcErrors.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

std::string qualifiedName(const xmlNode* n) {
  std::string name;
  if (n->ns != nullptr && n->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(n->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(n->name);
  return name;
}

void convert(const xmlNode* n, EcXmlElement& out) {
  out.name = qualifiedName(n);
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    std::string key;
    if (a->ns != nullptr && a->ns->prefix != nullptr) {
      key = reinterpret_cast<const char*>(a->ns->prefix);
      key += ':';
    }
    key += reinterpret_cast<const char*>(a->name);
    std::string value;
    for (const xmlNode* t = a->children; t != nullptr; t = t->next)
      if (t->content != nullptr) value += reinterpret_cast<const char*>(t->content);
    out.attributes.emplace_back(std::move(key), std::move(value));
  }
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.children.emplace_back();
      convert(c, out.children.back());
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      out.text += reinterpret_cast<const char*>(c->content);
    }
  }
}

void silentError(void*, xmlErrorPtr) {}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

const std::string* EcXmlElement::attribute(std::string_view key) const {
  for (const auto& a : attributes)
    if (a.first == key) return &a.second;
  return nullptr;
}

const EcXmlElement* EcXmlElement::child(std::string_view childName) const {
  for (const auto& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

std::optional<std::string> EcXmlElement::childText(std::string_view childName) const {
  const EcXmlElement* c = child(childName);
  if (c == nullptr) return std::nullopt;
  return std::string(trim(c->text));
}

std::error_code EcXml::parse(std::string_view text, EcXmlElement& root) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  root = EcXmlElement{};
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return EcXmlObjectSerialization::PARSE_ERROR;
  // Error reports are kept off stderr; the caller reports the result.
  xmlSetStructuredErrorFunc(nullptr, silentError);
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_XINCLUDE or
  // XML_PARSE_HUGE: entities stay unexpanded, nothing is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc == nullptr) return EcXmlObjectSerialization::PARSE_ERROR;
  std::error_code ec;
  const xmlNode* top = xmlDocGetRootElement(doc);
  if (doc->intSubset != nullptr || doc->extSubset != nullptr || top == nullptr) {
    ec = EcXmlObjectSerialization::PARSE_ERROR;
  } else {
    convert(top, root);
  }
  xmlFreeDoc(doc);
  if (ec) root = EcXmlElement{};
  return ec;
}

std::error_code EcXml::readFile(const std::string& path, std::string& text, std::size_t maxBytes) {
  text.clear();
  // O_NONBLOCK: a FIFO or device under the name must not block the open;
  // only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return EcXmlObjectSerialization::FILE_OPEN_ERROR;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return EcXmlObjectSerialization::FILE_OPEN_ERROR;
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      text.clear();
      return EcXmlObjectSerialization::FILE_OPEN_ERROR;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

bool EcXml::escape(std::string_view in, std::string& out) {
  for (const char ch : in) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) return false;
        out += ch;
    }
  }
  return true;
}

void EcXml::Writer::startTag(std::string_view name, const Attrs& attributes) {
  out_.append(indent(), ' ');
  out_ += '<';
  out_ += name;
  for (const auto& [k, v] : attributes) {
    out_ += ' ';
    out_ += k;
    out_ += "=\"";
    ok_ = escape(v, out_) && ok_;
    out_ += '"';
  }
}

void EcXml::Writer::open(std::string_view name, const Attrs& attributes) {
  startTag(name, attributes);
  out_ += ">\n";
  open_.emplace_back(name);
}

void EcXml::Writer::leaf(std::string_view name, std::string_view text, const Attrs& attributes) {
  if (text.empty()) return empty(name, attributes);
  startTag(name, attributes);
  out_ += '>';
  ok_ = escape(text, out_) && ok_;
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void EcXml::Writer::empty(std::string_view name, const Attrs& attributes) {
  startTag(name, attributes);
  out_ += " />\n";
}

void EcXml::Writer::close() {
  if (open_.empty()) return;
  const std::string name = std::move(open_.back());
  open_.pop_back();
  out_.append(indent(), ' ');
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

std::string EcXml::number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::error_code EcXml::writeFileAtomically(const std::string& path, std::string_view text) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return EcXmlObjectSerialization::FILE_OPEN_ERROR;
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(rd()));
    temp = folder + "/." + base + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return EcXmlObjectSerialization::FILE_OPEN_ERROR;
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return EcXmlObjectSerialization::FILE_WRITE_ERROR;
  }
  return {};
}
