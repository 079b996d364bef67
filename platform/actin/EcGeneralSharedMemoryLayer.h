#pragma once
// The kit's shared-memory layer: a document that describes a data store, a
// shared-memory segment of named groups and the transfers between them;
// reading and writing that document as XML; and the exchange itself (send:
// store to segment, receive: segment to store).
//
// Segment layout (ours, 64-bit only, native little-endian, 8-byte aligned;
// every offset comes from the document, never from the segment):
//   header, 32 bytes:
//     0 u32 magic 0x314D5356 ("VSM1")   4 u32 version 1
//     8 u64 segment size                16 u32 group count   20..31 zero
//   then, for each group in document order:
//     +0  pthread_mutex_t, robust and process-shared (64 bytes reserved)
//     +64 u64 change counter, incremented by every send into the group
//     +72 the group's elements in document order, each maxBytes long,
//         padded to a multiple of 8
// The creator writes the magic last. An element's values are packed from
// its start; bytes past the values are zero.
//
// Compatibility: the segment's inner structure above is this layer's own,
// so only processes built on this layer share a segment with it. The reader
// takes the elements of the layout format listed below and refuses anything
// else (XInclude among them), so a layout file written by another
// implementation of the format may be refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/actin/EcDataStore.h"
#include "platform/actin/EcShmObject.h"

// ---- the document ------------------------------------------------------------

struct EcDataStoreValueElement {
  std::string logTag;
  std::string key;
  EcDataValue value;  // initial values; its alternative is the type
  bool operator==(const EcDataStoreValueElement&) const = default;
};

struct EcDataStoreConfig {
  std::string logTag;
  std::string path;  // below the layer's path
  std::vector<EcDataStoreValueElement> elements;
  bool operator==(const EcDataStoreConfig&) const = default;
};

struct EcShmValueElement {
  std::string logTag;
  std::string key;
  EcDataValue value;  // initial values written when the segment is created
  std::uint32_t maxBytes = 0;
  bool operator==(const EcShmValueElement&) const = default;
};

struct EcShmSegmentGroup {
  std::string key;
  std::string logTag;
  std::string path;
  std::vector<EcShmValueElement> elements;
  bool operator==(const EcShmSegmentGroup&) const = default;
};

// Input: segment to store on receive; output: store to segment on send.
enum class EcShmTransferDirection : std::uint8_t { Input, Output, InputOutput };

struct EcShmTransferElement {
  EcShmValueType type = EcShmValueType::RealVector;
  EcShmTransferDirection direction = EcShmTransferDirection::Input;
  std::string logTag;
  std::string path;         // "element-<n>"
  std::string elementKey;   // data-store key
  std::string elementPath;  // relative to the element's own path, or absolute
  std::string shmElementKey;
  bool operator==(const EcShmTransferElement&) const = default;
};

struct EcShmTransferList {
  std::string logTag;
  std::string path;
  std::vector<EcShmTransferElement> elements;
  bool operator==(const EcShmTransferList&) const = default;
};

struct EcShmDataTransferConfig {
  std::string key;  // the segment group
  std::string logTag;
  std::string path;
  std::string sendCallbackId;
  std::string receiveCallbackId;
  EcShmTransferList inputs;
  EcShmTransferList outputs;
  EcShmTransferList inputOutputs;
  bool operator==(const EcShmDataTransferConfig&) const = default;
};

// One transfer element as the layer resolves it.
struct EcShmTransferElementInfo {
  std::string group;
  std::string key;           // data-store key
  std::string resolvedPath;  // data-store path
  std::string shmElementKey;
  std::uint32_t bytes = 0;  // the segment element's maxBytes (0: no such element)
  EcShmTransferDirection direction = EcShmTransferDirection::Input;
};

// Offsets of the segment, computed from the document.
struct EcShmSegmentLayout {
  static constexpr std::uint32_t kMagic = 0x314D5356u;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kHeaderSize = 32;
  static constexpr std::size_t kMutexBytes = 64;
  static constexpr std::size_t kCounterBytes = 8;
  static constexpr std::uint32_t kMaxElementBytes = 1u << 20;
  static constexpr std::uint64_t kMaxSegmentBytes = 64u << 20;

  struct Element {
    std::string key;
    EcShmValueType type;
    std::uint64_t offset;
    std::uint32_t maxBytes;
  };
  struct Group {
    std::string key;
    std::uint64_t mutexOffset;
    std::uint64_t counterOffset;
    std::vector<Element> elements;
  };
  std::vector<Group> groups;
  std::uint64_t size = 0;

  // SHM_CONFIGURATION_ERROR for a repeated group or element key, a maxBytes
  // of 0 or above kMaxElementBytes, or a segment above kMaxSegmentBytes.
  static std::error_code compute(const std::vector<EcShmSegmentGroup>& groups, EcShmSegmentLayout& out);
  const Group* group(std::string_view key) const;
  const Element* element(const Group& g, std::string_view key) const;
};

// A mapped segment of a known layout: the layer's, and a peer's view of it.
class EcShmSegment {
 public:
  // Opens "/<name>" or creates it. A created segment gets the header,
  // initialised locks, zero counters and the elements' initial values. An
  // existing one must pass the owner and mode check and carry our magic,
  // version, size and group count; with `reset` it is initialised anew.
  static std::error_code open(const std::string& name, const EcShmSegmentLayout& layout,
                              const std::vector<EcShmSegmentGroup>& groups, const EcShmAccess& access, bool reset,
                              std::unique_ptr<EcShmSegment>& out);

  std::error_code lockGroup(std::size_t group, std::uint64_t timeoutUs);
  void unlockGroup(std::size_t group);
  std::uint8_t* element(std::size_t group, std::size_t element) const;
  std::uint64_t changeCounter(std::size_t group) const;
  void bumpChangeCounter(std::size_t group);
  const EcShmSegmentLayout& layout() const { return layout_; }
  std::uint8_t* base() const { return mapping_.data(); }
  bool created() const { return created_; }

 private:
  EcShmSegmentLayout layout_;
  EcShmMapping mapping_;
  bool created_ = false;
};

// One thread uses a layer at a time; the store's element locks and the
// segment's group locks separate it from other threads and the peer.
class EcGeneralSharedMemoryLayer {
 public:
  static constexpr char kToken[] = "EcGeneralSharedMemoryLayer";
  static constexpr std::uint64_t kDefaultLockTimeoutUs = 1000;

  EcGeneralSharedMemoryLayer() = default;
  ~EcGeneralSharedMemoryLayer();
  EcGeneralSharedMemoryLayer(const EcGeneralSharedMemoryLayer&) = delete;
  EcGeneralSharedMemoryLayer& operator=(const EcGeneralSharedMemoryLayer&) = delete;

  // Reads the document, whose root element must be `token`. On success the
  // layer holds the new document and is no longer initialised; on an error
  // it is left as it was.
  std::error_code readFromText(std::string_view text, const std::string& token = kToken);
  std::error_code readFromFile(const std::string& path, const std::string& token = kToken);
  // Writes the document with its current settings (segment name, lock
  // time-out); it reads back to the same layout.
  std::error_code writeToFile(const std::string& path, const std::string& token = kToken) const;
  std::string toXml(const std::string& token = kToken) const;

  // The kit's element-type registration; every type is known here.
  static void registerElementTypes() {}

  void setSharedMemorySegmentName(const std::string& name) { segmentName = name; }
  void setLockTimeoutUs(std::uint64_t us) { lockTimeoutUs = us; }
  // Who may own an existing segment besides us, and the group that may
  // share it.
  void setAccess(const EcShmAccess& access) { access_ = access; }

  // Declares the store's elements in the access layer and opens or creates
  // the segment "/<segmentName>".
  std::error_code initialize(EcDataAccessLayer& access);
  // Resolves every transfer element to its store element and its place in
  // the segment. SHM_CONFIGURATION_ERROR for a reference the store or the
  // segment lacks, or a type mismatch.
  std::error_code configure(EcDataAccessLayer& access);
  // Output transfers: store to segment, under each element's lock and the
  // group's lock, within the lock time-out.
  std::error_code send();
  // Input transfers: segment to store.
  std::error_code receive();

  // Unmaps the segment and forgets the transfers. When this layer created
  // the segment, its name is removed too, so that a set-up that fails after
  // initialize leaves no segment of its own behind.
  void discardSegment();

  std::vector<EcShmTransferElementInfo> transferElements() const;
  // The store path of a transfer element, or none when its reference
  // climbs above the root.
  std::optional<std::string> resolvedPath(const EcShmDataTransferConfig& config, const EcShmTransferList& list,
                                          const EcShmTransferElement& element) const;
  // The store path of a store configuration's elements.
  std::string storePath(const EcDataStoreConfig& config) const;
  const EcShmSegment* segment() const { return segment_.get(); }
  // For a peer that works on the segment directly (its locks, its bytes).
  EcShmSegment* segment() { return segment_.get(); }

  // The document.
  std::string logTag = "shm";
  std::string path;
  std::string sendCallbackId;
  std::string receiveCallbackId;
  std::string segmentName;
  bool resetSegmentOnConnect = false;
  std::uint64_t lockTimeoutUs = kDefaultLockTimeoutUs;
  std::vector<EcDataStoreConfig> dataStoreConfigs;
  std::vector<EcShmSegmentGroup> segmentGroups;
  std::vector<EcShmDataTransferConfig> transferConfigs;

 private:
  struct Transfer {
    std::size_t group;
    std::size_t element;
    std::uint32_t bytes;
    EcShmValueType type;
    bool in;
    bool out;
    std::shared_ptr<EcDataStore::Element> storeElement;
    std::vector<std::uint8_t> buffer;
    bool ready;  // the buffer holds this exchange's values
  };
  std::error_code copyGroups(bool toSegment);
  std::string toXml(const std::string& token, bool& ok) const;

  EcShmAccess access_;
  std::string openedName_;  // the name the segment was opened under
  std::unique_ptr<EcShmSegment> segment_;
  std::vector<Transfer> transfers_;
  bool configured_ = false;
};
