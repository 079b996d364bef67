#pragma once
// The kit's XML plumbing: a small element tree read with libxml2 under safe
// options, a writer of indented documents with escaped names and texts, and
// the file writing both serialisers share.
//
// Reading never substitutes entities, never loads a DTD or anything from the
// network, never processes XInclude, and refuses any document that carries a
// document type declaration (our documents have none).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

struct EcXmlElement {
  std::string name;  // qualified name as written ("xi:include")
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the element's own text, concatenated
  std::vector<EcXmlElement> children;

  const std::string* attribute(std::string_view key) const;
  const EcXmlElement* child(std::string_view childName) const;
  // The text of child `childName` with surrounding blanks removed, or none.
  std::optional<std::string> childText(std::string_view childName) const;
};

namespace EcXml {

// Parses a whole document. PARSE_ERROR for malformed input or a document
// type declaration.
std::error_code parse(std::string_view text, EcXmlElement& root);
// Reads at most `maxBytes` of a file (FILE_OPEN_ERROR when it cannot be
// read or is larger).
std::error_code readFile(const std::string& path, std::string& text, std::size_t maxBytes = 16u << 20);

// Escapes &, <, >, " and ' and writes tab, line feed and carriage return as
// character references; false for any other control character, which XML
// 1.0 cannot carry.
bool escape(std::string_view in, std::string& out);

// Writes a document: one element per line, children indented by one space
// per level, empty elements as "<name ... />".
class Writer {
 public:
  // With `rootChildrenInColumnZero`, the root's children start in column 0
  // as the root does, and deeper levels are indented from there.
  explicit Writer(bool rootChildrenInColumnZero = false) : flatRoot_(rootChildrenInColumnZero) {}
  // Opens an element; attributes are escaped.
  void open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes = {});
  // An element with only text (or nothing, written in the empty form).
  void leaf(std::string_view name, std::string_view text,
            const std::vector<std::pair<std::string, std::string>>& attributes = {});
  void empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes = {});
  void close();

  // False when a name or text could not be escaped.
  bool ok() const { return ok_; }
  const std::string& text() const { return out_; }

 private:
  void startTag(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes);
  std::size_t indent() const { return flatRoot_ && !open_.empty() ? open_.size() - 1 : open_.size(); }
  bool flatRoot_;
  std::vector<std::string> open_;
  std::string out_;
  bool ok_ = true;
};

// Formats a double so that it reads back to the same value.
std::string number(double v);

// Writes `text` to `path` through a temporary file in the same folder
// (created exclusively, never through a link), fsync, then rename. A
// missing folder or any write error gives FILE_OPEN_ERROR or
// FILE_WRITE_ERROR and leaves `path` as it was.
std::error_code writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace EcXml
