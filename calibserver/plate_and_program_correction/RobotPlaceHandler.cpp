/*
 * Keeps robot places and the key pairs taught between them, and stores both in a text file that is
 * read at construction and replaced by save. The places map owns the places; key-pair lists are
 * keyed by two pointers into it and own their pairs. Two places share one list, kept in the
 * direction of the first add, so lookups try both directions. Methods named Unlocked expect their
 * caller to hold dataLock; save and load take fileLock before dataLock, and that order must stay
 * the same to avoid a deadlock. Query results are copies, usable after the lock is released.
 */
#include "calibserver/plate_and_program_correction/RobotPlaceHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace {

void logLine(const std::string& text) { comm::calibLog() << comm::timeOfDay() << " " << text << "\n"; }

bool sameValues(const calibUtil::vector<double>& a, const calibUtil::vector<double>& b) {
  if (a.size != b.size) return false;
  for (uint32_t i = 0; i < a.size; ++i) {
    if (!(a.data[i] == b.data[i])) return false;
  }
  return true;
}

// Replaces every occurrence of `from`, the search going on one character
// after the start of the previous replacement.
void replaceAllOccurrences(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = text.find(from);
  while (pos != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Going on at pos + 1 steps over the start of the replacement. When a backslash is replaced by
    // \bslash, searching again from pos would find the new backslash and never end.
    pos = text.find(from, pos + 1);
  }
}

std::string valueList(const calibUtil::vector<double>& v) {
  std::ostringstream s;
  // Twenty significant digits are more than the 17 a double needs to survive a trip through
  // decimal text, so a configuration read back still compares equal.
  s << std::setprecision(20) << '[';
  for (uint32_t i = 0; i < v.size; ++i) {
    if (i > 0) s << ',';
    s << v.data[i];
  }
  s << ']';
  return s.str();
}

keyPairRecord recordOf(const keyPair& k) {
  return keyPairRecord{*k.place1, *k.place2, k.q1, k.q2, k.waypointName, k.correspondingToolPosition};
}

// The same pair seen from the other side: a stored (A, qa, B, qb) becomes (B, qb, A, qa). The
// waypoint name and tool position stay as they are.
keyPairRecord turned(const keyPair& k) {
  return keyPairRecord{*k.place2, *k.place1, k.q2, k.q1, k.waypointName, k.correspondingToolPosition};
}

}  // namespace

// ---- Order ------------------------------------------------------------------------

bool robotPlaceOrder::operator()(const robotPlace& a, const robotPlace& b) const {
  if (a.id != b.id) return a.id > b.id;
  if (a.checksum != b.checksum) return a.checksum > b.checksum;
  return a.placeName > b.placeName;
}

// Compares the places behind the pointers, not the addresses, so the order follows from the
// contents. The places must therefore still exist while a list is keyed by them.
bool robotPlaceHandler::placeKeyOrder::operator()(const placeKey& a, const placeKey& b) const {
  const robotPlaceOrder less;
  if (*a.first != *b.first) return less(*a.first, *b.first);
  if (*a.second != *b.second) return less(*a.second, *b.second);
  return false;
}

// Waits by polling, with a sleep of 10 microseconds in between. The lock is not recursive: a
// thread that takes the same flag twice waits for itself for ever, which is why locked methods
// call the Unlocked variants.
robotPlaceHandler::flagLock::flagLock(std::atomic_flag& flag) : flag_(flag) {
  while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(10));
}

robotPlaceHandler::flagLock::~flagLock() { flag_.clear(std::memory_order_release); }

// ---- Life ---------------------------------------------------------------------------

std::string robotPlaceHandler::pathFromEnvironment() {
  std::string folder;
  // A variable that is set but empty still wins over HOME; the path is then empty, which means
  // memory only. With just HOME=/root the folder is /root/.vkcontrol.
  if (const char* conf = std::getenv("VKCONTROL_CONFDIR")) {
    folder = conf;
  } else if (const char* home = std::getenv("HOME")) {
    if (*home != '\0') folder = std::string(home) + "/.vkcontrol";
  }
  if (folder.empty()) return "";
  return folder + "/" + kFileName;
}

robotPlaceHandler::robotPlaceHandler() : robotPlaceHandler(pathFromEnvironment()) {}

robotPlaceHandler::robotPlaceHandler(const std::string& path_) : path(path_) {
  if (path.empty()) {
    logLine("robotPlaceHandler: no configuration folder (VKCONTROL_CONFDIR or HOME); robot places are kept in "
            "memory only");
    return;
  }
  load();
}

robotPlaceHandler::~robotPlaceHandler() { clear(); }

void robotPlaceHandler::onProcessExit() { clear(); }

void robotPlaceHandler::clear() {
  flagLock guard(dataLock);
  std::cout << "cleanup!" << std::endl;
  clearUnlocked();
}

void robotPlaceHandler::clearUnlocked() {
  // The pairs and the list keys point into places without owning them, so they go first. The lists
  // hold bare pointers, and erasing those frees nothing; hence the delete.
  for (auto& entry : keyPairLists) {
    for (keyPair* k : entry.second) delete k;
  }
  keyPairLists.clear();
  places.clear();
}

// ---- Places -----------------------------------------------------------------------------

const robotPlace* robotPlaceHandler::findPlaceUnlocked(const robotPlace& place) const {
  // The address returned identifies the place: list keys and key pairs hold it, and it stays good
  // until the place is removed.
  const auto it = places.find(place);
  return it == places.end() ? nullptr : it->second.get();
}

const robotPlace* robotPlaceHandler::addPlaceUnlocked(const robotPlace& place) {
  if (places.count(place) != 0) return nullptr;
  auto owned = std::make_unique<robotPlace>(place);
  const robotPlace* p = owned.get();
  places.emplace(place, std::move(owned));
  return p;
}

bool robotPlaceHandler::addPlace(uint32_t id, const std::string& checksum, const std::string& placeName) {
  flagLock guard(dataLock);
  return addPlaceUnlocked(robotPlace{id, checksum, placeName}) != nullptr;
}

bool robotPlaceHandler::removePlace(uint32_t id, const std::string& checksum, const std::string& placeName) {
  flagLock guard(dataLock);
  const auto it = places.find(robotPlace{id, checksum, placeName});
  if (it == places.end()) return false;
  const robotPlace* p = it->second.get();
  // A place takes its lists with it, on whichever side of the key it stands. Comparing addresses
  // is enough, as the map holds one object per place. This runs before places.erase, which frees
  // the object that the keys point to.
  for (auto l = keyPairLists.begin(); l != keyPairLists.end();) {
    if (l->first.first == p || l->first.second == p) {
      for (keyPair* k : l->second) delete k;
      l = keyPairLists.erase(l);
    } else {
      ++l;
    }
  }
  places.erase(it);
  return true;
}

std::vector<robotPlace> robotPlaceHandler::placesOf(uint32_t id, const std::string& checksum) const {
  flagLock guard(dataLock);
  std::vector<robotPlace> out;
  for (const auto& entry : places) {
    if (entry.first.id == id && entry.first.checksum == checksum) out.push_back(entry.first);
  }
  return out;
}

bool robotPlaceHandler::hasPlace(const robotPlace& place) const {
  flagLock guard(dataLock);
  return findPlaceUnlocked(place) != nullptr;
}

size_t robotPlaceHandler::placeCount() const {
  flagLock guard(dataLock);
  return places.size();
}

// A list emptied by removeKeyPair still counts, because just its pairs are taken out.
size_t robotPlaceHandler::listCount() const {
  flagLock guard(dataLock);
  return keyPairLists.size();
}

// ---- Key pairs ------------------------------------------------------------------------------

robotPlaceHandler::keyPairList* robotPlaceHandler::findListUnlocked(const robotPlace* a, const robotPlace* b,
                                                                    bool& reversed) const {
  // At most one list exists for two places. reversed reports that the caller's order is the
  // opposite of the stored one; when null is returned it is left as it was.
  auto it = keyPairLists.find(placeKey{a, b});
  if (it != keyPairLists.end()) {
    reversed = false;
    return const_cast<keyPairList*>(&it->second);
  }
  it = keyPairLists.find(placeKey{b, a});
  if (it != keyPairLists.end()) {
    reversed = true;
    return const_cast<keyPairList*>(&it->second);
  }
  return nullptr;
}

keyPair* robotPlaceHandler::addUnlocked(const robotPlace* place1, const calibUtil::vector<double>& q1,
                                        const robotPlace* place2, const calibUtil::vector<double>& q2,
                                        const std::string& waypointName,
                                        const calibUtil::vector<double>& correspondingToolPosition) {
  if (place1 == place2) return nullptr;
  bool reversed = false;
  keyPairList* list = findListUnlocked(place1, place2, reversed);
  if (list == nullptr) {
    const auto inserted = keyPairLists.emplace(placeKey{place1, place2}, keyPairList{});
    if (!inserted.second) std::cout << "robotPlaceHandler::add Error, already exist" << std::endl;
    list = findListUnlocked(place1, place2, reversed);
    if (list == nullptr) {
      std::cout << "robotPlaceHandler::add Error" << std::endl;
      return nullptr;
    }
  }
  // At most one old pair is replaced: the first with the same configuration
  // for place 1, or else the first with the same configuration for place 2.
  auto configFor1 = [&](const keyPair* k) -> const calibUtil::vector<double>& { return reversed ? k->q2 : k->q1; };
  auto configFor2 = [&](const keyPair* k) -> const calibUtil::vector<double>& { return reversed ? k->q1 : k->q2; };
  auto old = list->end();
  // Example with (a1, b1) and (a2, b2) stored: adding (a1, b2) replaces the first pair, found by
  // a1, and leaves (a2, b2) alone although b2 is equal. Place 2 is searched only when place 1 gave
  // no match.
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (sameValues(configFor1(*it), q1)) {
      old = it;
      break;
    }
  }
  if (old == list->end()) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (sameValues(configFor2(*it), q2)) {
        old = it;
        break;
      }
    }
  }
  if (old != list->end()) {
    delete *old;
    list->erase(old);
  }
  auto* k = new keyPair;
  // The pair is stored in the list's direction, not the caller's. Adding (B, qb, A, qa) to the
  // list (A, B) stores A with qa as place1 and q1. One reversed flag can therefore speak for a
  // whole list.
  if (!reversed) {
    k->place1 = place1;
    k->q1 = q1;
    k->place2 = place2;
    k->q2 = q2;
  } else {
    k->place1 = place2;
    k->q1 = q2;
    k->place2 = place1;
    k->q2 = q1;
  }
  k->waypointName = waypointName;
  k->correspondingToolPosition = correspondingToolPosition;
  // The list owns the pair from here. A replacement goes to the end, not to the position of the
  // old pair.
  list->push_back(k);
  return k;
}

bool robotPlaceHandler::addKeyPair(const robotPlace& place1, const calibUtil::vector<double>& q1,
                                   const robotPlace& place2, const calibUtil::vector<double>& q2,
                                   const std::string& waypointName,
                                   const calibUtil::vector<double>& correspondingToolPosition) {
  flagLock guard(dataLock);
  // Unknown places are registered under the same lock as the pair. They stay even if the pair is
  // then refused because both are the same place.
  const robotPlace* p1 = findPlaceUnlocked(place1);
  if (p1 == nullptr) p1 = addPlaceUnlocked(place1);
  const robotPlace* p2 = findPlaceUnlocked(place2);
  if (p2 == nullptr) p2 = addPlaceUnlocked(place2);
  if (p1 == nullptr || p2 == nullptr) return false;
  return addUnlocked(p1, q1, p2, q2, waypointName, correspondingToolPosition) != nullptr;
}

bool robotPlaceHandler::removeKeyPair(const robotPlace& place1, const calibUtil::vector<double>& q1,
                                      const robotPlace& place2, const calibUtil::vector<double>& q2) {
  flagLock guard(dataLock);
  const robotPlace* p1 = findPlaceUnlocked(place1);
  const robotPlace* p2 = findPlaceUnlocked(place2);
  if (p1 == nullptr || p2 == nullptr) return false;
  bool reversed = false;
  keyPairList* list = findListUnlocked(p1, p2, reversed);
  if (list == nullptr) return false;
  for (auto it = list->begin(); it != list->end(); ++it) {
    // Both configurations must match here, whereas in addUnlocked one is enough to replace a pair.
    const calibUtil::vector<double>& for1 = reversed ? (*it)->q2 : (*it)->q1;
    const calibUtil::vector<double>& for2 = reversed ? (*it)->q1 : (*it)->q2;
    if (sameValues(for1, q1) && sameValues(for2, q2)) {
      delete *it;
      list->erase(it);
      return true;
    }
  }
  return false;
}

std::optional<keyPairRecord> robotPlaceHandler::findKeyPair(const robotPlace& x, const calibUtil::vector<double>& q,
                                                            const robotPlace& y) const {
  flagLock guard(dataLock);
  const robotPlace* px = findPlaceUnlocked(x);
  const robotPlace* py = findPlaceUnlocked(y);
  if (px == nullptr || py == nullptr) return std::nullopt;
  bool reversed = false;
  const keyPairList* list = findListUnlocked(px, py, reversed);
  if (list == nullptr) return std::nullopt;
  for (const keyPair* k : *list) {
    // The record is turned where needed so that place1 is x and q1 equals q.
    if (sameValues(reversed ? k->q2 : k->q1, q)) return reversed ? turned(*k) : recordOf(*k);
  }
  return std::nullopt;
}

std::optional<std::vector<keyPairRecord>> robotPlaceHandler::findKeyPairList(const robotPlace& a,
                                                                             const robotPlace& b,
                                                                             bool& reversed) const {
  flagLock guard(dataLock);
  // Cleared first, since findListUnlocked leaves it alone when there is no list. Unlike in
  // findKeyPair, the records keep their stored direction, and the caller must apply reversed. No
  // value means an unknown place or no list; an empty vector means a list whose pairs were
  // removed.
  reversed = false;
  const robotPlace* pa = findPlaceUnlocked(a);
  const robotPlace* pb = findPlaceUnlocked(b);
  if (pa == nullptr || pb == nullptr) return std::nullopt;
  const keyPairList* list = findListUnlocked(pa, pb, reversed);
  if (list == nullptr) return std::nullopt;
  std::vector<keyPairRecord> out;
  out.reserve(list->size());
  for (const keyPair* k : *list) out.push_back(recordOf(*k));
  return out;
}

std::vector<keyPairListEntry> robotPlaceHandler::keyPairListing(uint32_t id, const std::string& checksum) const {
  flagLock guard(dataLock);
  std::vector<keyPairListEntry> out;
  auto matches = [&](const robotPlace* p) { return p->id == id && p->checksum == checksum; };
  for (const auto& entry : keyPairLists) {
    const robotPlace* first = entry.first.first;
    const robotPlace* second = entry.first.second;
    // The records are turned so that q1 belongs to the other place. If both places share the id
    // and checksum and differ in name, the list is reported once, with its first place as the
    // requested one.
    if (matches(first)) {
      keyPairListEntry e{*second, *first, {}};
      for (const keyPair* k : entry.second) e.pairs.push_back(turned(*k));
      out.push_back(std::move(e));
    } else if (matches(second)) {
      keyPairListEntry e{*first, *second, {}};
      for (const keyPair* k : entry.second) e.pairs.push_back(recordOf(*k));
      out.push_back(std::move(e));
    }
  }
  return out;
}

// ---- The file ---------------------------------------------------------------------------------

std::string robotPlaceHandler::escapeName(const std::string& name) {
  if (name.empty()) return "\\empty";
  std::string s = name;
  // Has to be the first replacement, or the backslashes put in by the later ones would be escaped
  // again: a blank would become \bslashspace instead of \space.
  replaceAllOccurrences(s, "\\", "\\bslash");
  replaceAllOccurrences(s, " ", "\\space");
  replaceAllOccurrences(s, "'", "\\citat");
  // What the loader would take for a comment, a line end or a blank.
  replaceAllOccurrences(s, "#", "\\hash");
  replaceAllOccurrences(s, "\n", "\\newline");
  replaceAllOccurrences(s, "\r", "\\return");
  replaceAllOccurrences(s, "\t", "\\tab");
  return s;
}

std::string robotPlaceHandler::unescapeName(const std::string& text) {
  if (text == "\\empty") return "";
  std::string s = text;
  replaceAllOccurrences(s, "\\space", " ");
  replaceAllOccurrences(s, "\\citat", "'");
  replaceAllOccurrences(s, "\\hash", "#");
  replaceAllOccurrences(s, "\\newline", "\n");
  replaceAllOccurrences(s, "\\return", "\r");
  replaceAllOccurrences(s, "\\tab", "\t");
  // Has to be last. The name \space is written as \bslashspace; undoing \bslash first would give
  // \space, which a later step would turn into a blank.
  replaceAllOccurrences(s, "\\bslash", "\\");
  return s;
}

std::vector<std::string> robotPlaceHandler::splitTokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t begin = 0;
  for (;;) {
    // Each blank ends a token, so two blanks in a row give an empty token between them and change
    // the count that the loader checks.
    const size_t blank = line.find(' ', begin);
    std::string piece = line.substr(begin, blank == std::string::npos ? std::string::npos : blank - begin);
    ConfigReader::trim(piece);
    tokens.push_back(piece);
    if (blank == std::string::npos) break;
    begin = blank + 1;
  }
  return tokens;
}

uint32_t robotPlaceHandler::parseUnsigned(const std::string& token) {
  uint32_t value = 0;
  const size_t hex = token.find("0x");
  // 0x1f gives 31 and 12 gives 12. Text that is no number gives 0 without an exception.
  std::istringstream in(hex == std::string::npos ? token : token.substr(hex + 2));
  if (hex != std::string::npos) in >> std::hex;
  in >> value;
  return value;
}

calibUtil::vector<double> robotPlaceHandler::parseValueList(const std::string& token) {
  calibUtil::vector<double> values;
  // Missing brackets give an empty vector, which the loader's check for six values then rejects.
  if (token.size() < 2 || token.front() != '[' || token.back() != ']') return values;
  for (const std::string& piece : ConfigReader::split(token.substr(1, token.size() - 2), ",")) {
    const size_t hex = piece.find("0x");
    std::istringstream in(hex == std::string::npos ? piece : piece.substr(hex + 2));
    double v = 0.0;
    in >> v;
    values.append(v);
  }
  return values;
}

void robotPlaceHandler::writeUnlocked(std::ostream& out) const {
  out << std::setprecision(20);
  out << "[RobotsPlaces]\n";
  out << "# id checksum placeName\n";
  // The numbers exist in the file alone and are given out afresh at each write. This map goes by
  // address because the list keys hold those same pointers.
  std::map<const robotPlace*, unsigned> numbers;
  unsigned n = 0;
  for (const auto& entry : places) {
    const robotPlace& p = *entry.second;
    numbers[entry.second.get()] = n;
    // std::dec has to follow the id: with hex still set, the place numbered 10 would be written as
    // a, and the loader reads an unprefixed number as decimal.
    out << n << " 0x" << std::hex << std::nouppercase << p.id << std::dec << " " << escapeName(p.checksum) << " "
        << escapeName(p.placeName) << "\n";
    ++n;
  }
  out << "[KeyPairs]\n";
  out << "# RobotPlaces1 RobotPlaces2 q1 q2 WaypointName CorrespondingToolPosition\n";
  for (const auto& entry : keyPairLists) {
    const auto n1 = numbers.find(entry.first.first);
    const auto n2 = numbers.find(entry.first.second);
    if (n1 == numbers.end() || n2 == numbers.end()) continue;
    for (const keyPair* k : entry.second) {
      out << n1->second << " " << n2->second << " " << valueList(k->q1) << " " << valueList(k->q2) << " '"
          << escapeName(k->waypointName) << "' " << valueList(k->correspondingToolPosition) << "\n";
    }
  }
}

void robotPlaceHandler::write(std::ostream& out) const {
  flagLock guard(dataLock);
  writeUnlocked(out);
}

bool robotPlaceHandler::save() {
  flagLock file(fileLock);
  if (path.empty()) {
    logLine("robotPlaceHandler: no configuration folder, robot places not saved");
    return false;
  }
  std::ostringstream text;
  {
    // The store is locked just while the text is built in memory; the slower disk work below holds
    // fileLock alone.
    flagLock data(dataLock);
    writeUnlocked(text);
  }
  text << "\n";
  // A file that could not be read is kept for the operator before it is
  // replaced.
  if (loadFailed_ && !badFileKept_) {
    const std::string bad = path + ".bad";
    // If the unreadable file cannot be moved aside, the save is given up rather than overwriting
    // it.
    if (::rename(path.c_str(), bad.c_str()) != 0) {
      logLine("robotPlaceHandler: cannot keep the unreadable " + path + " as " + bad + " (" + std::strerror(errno) +
              "), not saved");
      return false;
    }
    logLine("robotPlaceHandler: unreadable cache kept as " + bad);
    // Keeps later saves from moving a newly written cache over the .bad file.
    badFileKept_ = true;
  }
  // Made in the target's own folder, because rename replaces a file in one step within one file
  // system. mkstemp writes the chosen name over the X's in temp.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    logLine("robotPlaceHandler: cannot write " + temp + " (" + std::strerror(errno) + ")");
    return false;
  }
  const std::string data = text.str();
  bool ok = true;
  // write may take part of the data: if 4096 of 10000 bytes go out, the next round starts at 4096.
  // An interrupted call is repeated.
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (ok && ::fchmod(fd, 0644) != 0) ok = false;
  // Flushed before the rename, so that after a crash the final name does not stand for data that
  // had not reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // A failed write has not touched the file at path; what is left to remove is the temporary one.
  if (!ok) {
    logLine("robotPlaceHandler: cannot save " + path + " (" + std::strerror(errno) + ")");
    ::unlink(temp.c_str());
  }
  return ok;
}

void robotPlaceHandler::load() {
  flagLock file(fileLock);
  std::ifstream in(path);
  // A file that cannot be opened, as on a first start, is not a load failure: the store stays
  // empty and loadFailed_ false.
  if (!in.is_open()) return;
  try {
    loadFrom(in);
  } catch (const std::exception& e) {
    loadFailed_ = true;
    loadError_ = e.what();
    logLine(std::string("robotPlaceHandler: cannot read ") + path + ": " + e.what() +
            "; starting with an empty store, the file is kept as .bad at the first save");
  }
}

void robotPlaceHandler::loadFrom(std::istream& in) {
  flagLock guard(dataLock);
  clearUnlocked();
  try {
    std::map<unsigned, const robotPlace*> numbers;
    std::string section;
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
      ConfigReader::trim(line);
      if (line.empty() || line[0] == '#') continue;
      const size_t comment = line.find('#');
      // Cuts a trailing comment. A # inside a saved name does not get here, because escapeName
      // writes it as \hash.
      if (comment != std::string::npos) line.erase(comment);
      if (line.front() == '[' && line.back() == ']') {
        // The next bracket after the first must be the last character: [A]b] fails, as its next
        // one is at index 2 and its end at 4.
        const size_t bracket = line.find_first_of("[]", 1);
        if (bracket != line.size() - 1) throw std::runtime_error("robotPlaceHandler:Found brackets in mid-line");
        std::string name = line.substr(1, line.size() - 2);
        ConfigReader::trim(name);
        if (name.empty()) throw std::runtime_error("robotPlaceHandler:Empty section name");
        section = name;
        inSection = true;
        continue;
      }
      if (inSection && section == "RobotsPlaces") {
        const std::vector<std::string> t = splitTokens(line);
        if (t.size() != 4) throw std::runtime_error("robotPlaceHandler:RobotsPlaces have not 4 variables");
        const unsigned number = parseUnsigned(t[0]);
        const robotPlace value{parseUnsigned(t[1]), unescapeName(t[2]), unescapeName(t[3])};
        // A place listed twice is stored once, and both of its numbers lead to the same object.
        const robotPlace* p = findPlaceUnlocked(value);
        if (p == nullptr) p = addPlaceUnlocked(value);
        numbers.emplace(number, p);
      } else if (inSection && section == "KeyPairs") {
        const std::vector<std::string> t = splitTokens(line);
        if (t.size() != 6) throw std::runtime_error("robotPlaceHandler:KeyPairs have not 6 variables");
        const unsigned n1 = parseUnsigned(t[0]);
        const unsigned n2 = parseUnsigned(t[1]);
        const calibUtil::vector<double> q1 = parseValueList(t[2]);
        const calibUtil::vector<double> q2 = parseValueList(t[3]);
        const calibUtil::vector<double> ctp = parseValueList(t[5]);
        std::string name = "noname";
        const std::string& w = t[4];
        // Without quotes, or with nothing between them, the name stays noname. An empty name is
        // written as '\empty' and so comes back empty.
        if (w.size() > 2 && w.front() == '\'' && w.back() == '\'') name = unescapeName(w.substr(1, w.size() - 2));
        if (q1.size != 6 || q2.size != 6 || ctp.size != 6) {
          throw std::runtime_error("robotPlaceHandler:Key1 or key2 or ctp do not have length of 6");
        }
        const auto p1 = numbers.find(n1);
        const auto p2 = numbers.find(n2);
        // The numbers come from the lines read so far, so RobotsPlaces has to precede KeyPairs,
        // the order in which writeUnlocked puts them.
        if (p1 == numbers.end() || p2 == numbers.end()) {
          throw std::runtime_error("robotPlaceHandler: keypair robot index do not match robotplaces indexes");
        }
        // Follows the same rule as a taught pair: a later line replaces an earlier one that shares
        // a configuration.
        addUnlocked(p1->second, q1, p2->second, q2, name, ctp);
      } else {
        // Also reached by a line that stands before the first section header.
        throw std::runtime_error("robotPlaceHandler:Unknown section name");
      }
    }
  } catch (...) {
    // Loading is all or nothing: the part read so far is dropped before the exception reaches
    // load.
    clearUnlocked();
    throw;
  }
}
