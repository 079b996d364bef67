#pragma once
// ConfigWriter: rewrites a configuration file line by line.
//
// The constructor takes in the file's current lines (each trimmed of blanks,
// tabs and LF at both ends; a CR stays). The owner either clears `lines` and
// appends its own, or edits them in place, replacing the lines of the keys it
// sets (findLine / addLine) so that lines it does not know survive. The file
// is written when the writer is destroyed (also when its scope is left by an
// exception), or earlier through writefile(); after an explicit writefile()
// the destructor writes again only when `lines` changed since then.
//
// The file is replaced through a temporary file in the same folder, fsync and
// rename, so a crash never leaves it empty; the bytes are each line followed
// by '\n'. When the file cannot be written, "ConfigWriter::writefile: Cannot
// open file (<path>) for writing." is logged at error level and the old file
// stays as it was.
//
// A writer belongs to the function that built it; it takes no lock, and
// nothing protects two writers of one file from each other.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class ConfigWriter {
 public:
  explicit ConfigWriter(const std::string& filename);
  ~ConfigWriter();

  ConfigWriter(const ConfigWriter&) = delete;
  ConfigWriter& operator=(const ConfigWriter&) = delete;

  // The first line (in the whole file; sections are not considered) that is
  // the key itself (a section header such as "[Name]") or whose text before
  // its first '=' is the key. Every line visited is left trimmed.
  std::optional<std::size_t> findLine(const std::string& key);
  // Adds "<key> = []" at the end (atEnd) or before the first line; returns
  // its position.
  std::size_t addLine(const std::string& key, bool atEnd);
  // Sets the line of `key` to `text`: the found line, else a new one added as
  // addLine(key, atEnd) would.
  void setLine(const std::string& key, const std::string& text, bool atEnd);

  // Sections: a section runs from its header line ("[Name]") to the next
  // header or the end of the file. The first line of the first section
  // `section` whose text before its first '=' is the key; lines of other
  // sections are not looked at.
  std::optional<std::size_t> findLineInSection(const std::string& section, const std::string& key);
  // Sets the line of `key` in `section` to `text`: the found line, else a
  // new line after the section's last line that is not blank. A missing
  // section gets its header before the first line. Lines of other sections,
  // the same key among them, stay as they are.
  void setLineInSection(const std::string& section, const std::string& key, const std::string& text);
  // Replaces line `index` with `text`, keeping the line's own line end (a
  // carriage return that a file with CR LF line ends left in it). The two
  // section operations compare a line without that carriage return and give
  // a line they set or add the line end of the line it replaces or follows.
  void replaceLine(std::size_t index, const std::string& text);

  // Writes the file now; true when it was replaced. Callers that need the
  // result call it themselves; the destructor then writes again only if
  // `lines` were edited afterwards.
  bool writefile();

  std::string filename;
  std::vector<std::string> lines;

 private:
  bool written_ = false;
  std::vector<std::string> linesWritten_;  // `lines` at the last writefile()
};
