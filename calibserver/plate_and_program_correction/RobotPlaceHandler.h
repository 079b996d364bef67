#pragma once
// The process-wide store of robot places and key pairs behind program
// correction, and the reader and writer of its cache file keypairCache.dat
// in the configuration folder.
//
// A robot place is one robot at one location (id, checksum, place name). A
// key pair joins two places: a joint configuration taught at the first, the
// configuration that reaches the same tool position at the second, a
// waypoint name and the corresponding tool position. A pair of places has
// one key-pair list, stored in the orientation it was first added with;
// look-ups accept both orientations and say which one matched.
//
// Places are ordered by id (larger first, unsigned), then checksum, then
// place name (larger first, byte by byte; a prefix counts as smaller); the
// key-pair lists by the values of their two places in that order, so the
// file and the listings come out the same on every run.
//
// Every operation takes the store's data lock for its whole work and hands
// out copies, never pointers into the store: another connection may remove
// a place the moment the lock is released. The two locks are flags taken
// with an atomic test-and-set and retried after 10 us; they are not
// recursive, so the public operations are built on unlocked helpers.
//
// The file is read once, when the store is created. A malformed file does
// not stop the server: the error is logged, the store starts empty and is
// marked as failed, and the bad file is renamed to ".bad" before the first
// save. Names are escaped so that every name, including one with "#", line
// ends, tabs, blanks or nothing at all, is read back unchanged. A save
// writes a temporary file in the same folder, syncs it and renames it over
// the cache; a failed write leaves the old cache in place. Without a
// configuration folder (VKCONTROL_CONFDIR empty, or neither it nor HOME set)
// the store is kept in memory only.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "utility/SingletonHolder.h"

struct robotPlace {
  uint32_t id = 0;
  std::string checksum;
  std::string placeName;

  bool operator==(const robotPlace& o) const {
    return id == o.id && checksum == o.checksum && placeName == o.placeName;
  }
  bool operator!=(const robotPlace& o) const { return !(*this == o); }
};

// The store's order: true when a comes before b.
struct robotPlaceOrder {
  bool operator()(const robotPlace& a, const robotPlace& b) const;
};

// A key pair as the store keeps it (place1/q1 in the orientation of its list).
struct keyPair {
  const robotPlace* place1 = nullptr;
  const robotPlace* place2 = nullptr;
  calibUtil::vector<double> q1;
  calibUtil::vector<double> q2;
  std::string waypointName;
  calibUtil::vector<double> correspondingToolPosition;
};

// A copy of a key pair with its places as values.
struct keyPairRecord {
  robotPlace place1;
  robotPlace place2;
  calibUtil::vector<double> q1;
  calibUtil::vector<double> q2;
  std::string waypointName;
  calibUtil::vector<double> correspondingToolPosition;
};

// One entry of the listing of a place: the list of a pair of places, with
// its key pairs turned so that `requested` is the place asked for.
struct keyPairListEntry {
  robotPlace other;
  robotPlace requested;
  std::vector<keyPairRecord> pairs;  // q1 for `other`, q2 for `requested`
};

class robotPlaceHandler : public utility::SingletonHolder<robotPlaceHandler> {
 public:
  static constexpr bool keptUntilProcessEnd = true;
  static constexpr const char* kFileName = "keypairCache.dat";

  // The store of the configuration folder, loaded from its file.
  robotPlaceHandler();
  // A store on the given file ("" keeps it in memory only), loaded from it.
  explicit robotPlaceHandler(const std::string& path);
  // Clears without saving ("cleanup!").
  ~robotPlaceHandler() override;
  robotPlaceHandler(const robotPlaceHandler&) = delete;
  robotPlaceHandler& operator=(const robotPlaceHandler&) = delete;

  // At process exit: the store is emptied ("cleanup!"), never saved.
  void onProcessExit();

  // The cache path of the environment; "" when there is no folder.
  static std::string pathFromEnvironment();

  // True when the place is new.
  bool addPlace(uint32_t id, const std::string& checksum, const std::string& placeName);
  // Removes the place with every key-pair list it belongs to; false when it
  // was not stored.
  bool removePlace(uint32_t id, const std::string& checksum, const std::string& placeName);
  // The stored places of this id and checksum, in store order.
  std::vector<robotPlace> placesOf(uint32_t id, const std::string& checksum) const;
  bool hasPlace(const robotPlace& place) const;

  // Adds both places when they are missing, then the key pair in the
  // orientation of its list (an existing pair with the same configuration
  // for place 1, or else for place 2, is replaced). False when the places
  // are the same one. One locked step.
  bool addKeyPair(const robotPlace& place1, const calibUtil::vector<double>& q1, const robotPlace& place2,
                  const calibUtil::vector<double>& q2, const std::string& waypointName,
                  const calibUtil::vector<double>& correspondingToolPosition);
  // Removes the first key pair of the two places with these configurations.
  bool removeKeyPair(const robotPlace& place1, const calibUtil::vector<double>& q1, const robotPlace& place2,
                     const calibUtil::vector<double>& q2);
  // The first key pair of the list of x and y whose configuration for x
  // equals q, turned so that place1/q1 are x's.
  std::optional<keyPairRecord> findKeyPair(const robotPlace& x, const calibUtil::vector<double>& q,
                                           const robotPlace& y) const;
  // The key pairs of the list of a and b as stored, and whether it is stored
  // as (b, a); none when there is no list.
  std::optional<std::vector<keyPairRecord>> findKeyPairList(const robotPlace& a, const robotPlace& b,
                                                            bool& reversed) const;
  // Every list one of whose places has this id and checksum (the first
  // place when both have), in store order; one snapshot.
  std::vector<keyPairListEntry> keyPairListing(uint32_t id, const std::string& checksum) const;

  size_t placeCount() const;
  size_t listCount() const;

  // Writes the cache; false (and the old file kept) when there is no path
  // or a write fails.
  bool save();
  // The file's text.
  void write(std::ostream& out) const;
  // Replaces the store with the text's content; std::runtime_error with the
  // loader's texts on a malformed text (the store is then empty).
  void loadFrom(std::istream& in);

  const std::string& getPath() const { return path; }
  // True when the file was there but could not be read.
  bool loadFailed() const { return loadFailed_; }
  const std::string& loadError() const { return loadError_; }

  // "cleanup!", then every key pair, list and place deleted.
  void clear();

  // The name escapes of the file.
  static std::string escapeName(const std::string& name);
  static std::string unescapeName(const std::string& text);
  // At every single blank, each piece trimmed; empty pieces count.
  static std::vector<std::string> splitTokens(const std::string& line);
  static uint32_t parseUnsigned(const std::string& token);
  static calibUtil::vector<double> parseValueList(const std::string& token);

 private:
  using placeKey = std::pair<const robotPlace*, const robotPlace*>;
  struct placeKeyOrder {
    bool operator()(const placeKey& a, const placeKey& b) const;
  };
  using keyPairList = std::vector<keyPair*>;

  class flagLock {
   public:
    explicit flagLock(std::atomic_flag& flag);
    ~flagLock();
    flagLock(const flagLock&) = delete;
    flagLock& operator=(const flagLock&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  void load();
  void clearUnlocked();
  const robotPlace* findPlaceUnlocked(const robotPlace& place) const;
  const robotPlace* addPlaceUnlocked(const robotPlace& place);
  keyPairList* findListUnlocked(const robotPlace* a, const robotPlace* b, bool& reversed) const;
  keyPair* addUnlocked(const robotPlace* place1, const calibUtil::vector<double>& q1, const robotPlace* place2,
                       const calibUtil::vector<double>& q2, const std::string& waypointName,
                       const calibUtil::vector<double>& correspondingToolPosition);
  void writeUnlocked(std::ostream& out) const;

  mutable std::atomic_flag dataLock = ATOMIC_FLAG_INIT;
  mutable std::atomic_flag fileLock = ATOMIC_FLAG_INIT;
  std::string path;
  std::map<robotPlace, std::unique_ptr<robotPlace>, robotPlaceOrder> places;
  std::map<placeKey, keyPairList, placeKeyOrder> keyPairLists;
  bool loadFailed_ = false;
  bool badFileKept_ = false;
  std::string loadError_;
};
