/*
 * Reads and writes the XML layout document of a shared-memory layer and moves typed vectors
 * between an in-process EcDataStore and a mapped segment. Loading fills the settings; initialize()
 * then declares the store elements, computes the byte offsets and opens the segment, and
 * configure() resolves the transfers to store elements and segment slots. After that send() and
 * receive() work through the resolved list in copyGroups(). Each segment group has its own robust
 * mutex and change counter, and each transfer its own buffer. Loading, initialising and discarding
 * drop the resolved transfers, so configure() must run again afterwards.
 */
#include "platform/actin/EcGeneralSharedMemoryLayer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <set>

#include "platform/actin/EcErrors.h"
#include "platform/actin/EcXml.h"
#include "platform/actin/EcXmlSerialization.h"

// A group reserves kMutexBytes for its lock whatever the platform's mutex needs; a larger mutex
// would run into the change counter right behind it.
static_assert(sizeof(pthread_mutex_t) <= EcShmSegmentLayout::kMutexBytes);
static_assert(sizeof(void*) == 8, "the shared layouts are 64-bit only");

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using Xml = EcXmlObjectSerialization::ErrorCodes;
constexpr char kXIncludeNamespace[] = "http://www.w3.org/2001/XInclude";
// parseTransferName() compares these parts letter for letter, so another spelling would make
// documents already written unreadable.
constexpr char kInputMethods[] = "EcGeneralInputDataProcessMethod-EcNullDataProcessMethod";
constexpr char kOutputMethods[] = "EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod";
constexpr char kBothMethods[] = "EcGeneralInputDataProcessMethod-EcGeneralOutputDataProcessMethod";
// 131072 values for one vector read from text; parseList() fails on the next one, which bounds its
// memory use.
constexpr std::size_t kMaxValues = 1u << 17;

// Adds 7 and clears the low three bits: 12 becomes 19, then 16, and 16 becomes 23, then 16 again.
std::uint64_t roundUp8(std::uint64_t v) { return (v + 7u) & ~std::uint64_t{7}; }

// A missing attribute and an empty one both give an empty string. Where the difference matters, as
// for the lock time-out, readLayer() asks the element itself.
std::string attr(const EcXmlElement& e, std::string_view key) {
  const std::string* v = e.attribute(key);
  return v == nullptr ? std::string() : *v;
}

// Takes the whole of s or fails: "12x" leaves a rest, and an empty text, a value out of T's range
// or a minus sign for an unsigned T is an error. from_chars ignores the locale and skips no
// leading blanks, so parseList() strips them first.
template <class T>
bool parseNumber(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Any run of blanks separates two values, so " 1  2 " gives {1, 2}, and a blank text gives an
// empty vector with success. After a failure out holds the values read so far.
template <class T>
bool parseList(std::string_view text, std::vector<T>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    // Trailing blanks end here; otherwise an empty token would reach parseNumber() and fail the
    // list.
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !isBlank(text[j])) ++j;
    T v{};
    if (!parseNumber(text.substr(i, j - i), v) || out.size() >= kMaxValues) return false;
    out.push_back(v);
    i = j;
  }
  return true;
}

// emplace() selects the alternative before parsing, so even an empty list leaves the variant with
// the declared type. A value element without a group child counts as an empty list, not as an
// error.
bool parseValue(EcShmValueType type, const EcXmlElement& valueElement, EcDataValue& out) {
  const EcXmlElement* group = valueElement.child("group");
  const std::string text = group == nullptr ? std::string() : group->text;
  switch (type) {
    case EcShmValueType::RealVector: return parseList(text, out.emplace<EcRealVector>());
    case EcShmValueType::Int32Vector: return parseList(text, out.emplace<EcInt32Vector>());
    case EcShmValueType::U32Vector: return parseList(text, out.emplace<EcU32Vector>());
    case EcShmValueType::U64Vector: return parseList(text, out.emplace<EcU64Vector>());
  }
  return false;
}

std::string formatValue(const EcDataValue& v) {
  return std::visit(
      [](const auto& values) {
        std::string s;
        for (const auto x : values) {
          if (!s.empty()) s += ' ';
          // std::to_string() writes a double with six decimals and would turn 1e-9 into 0.000000,
          // so doubles take another route.
          if constexpr (std::is_same_v<std::decay_t<decltype(x)>, double>) {
            s += EcXml::number(x);
          } else {
            s += std::to_string(x);
          }
        }
        return s;
      },
      v);
}

// "stringKey<Type>Value<suffix>" gives the type.
bool typeFromName(std::string_view name, std::string_view suffix, EcShmValueType& type) {
  constexpr std::string_view prefix = "stringKey";
  // The length test keeps prefix and suffix from overlapping, which would make the unsigned
  // subtraction below wrap around.
  if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + suffix.size() ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  // With the suffix "Element", "stringKeyRealVectorValueElement" leaves "RealVectorValue", a
  // match. "stringKeyRealVectorValueShmElement" leaves "RealVectorValueShm", no match, so the
  // store section refuses elements meant for the segment section.
  const std::string_view t = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (const auto candidate : {EcShmValueType::RealVector, EcShmValueType::Int32Vector, EcShmValueType::U32Vector,
                               EcShmValueType::U64Vector}) {
    if (t == std::string(ecShmValueTypeName(candidate)) + "Value") {
      type = candidate;
      return true;
    }
  }
  return false;
}

std::string transferElementName(EcShmValueType type, EcShmTransferDirection d) {
  const std::string t = ecShmValueTypeName(type);
  const char* methods = d == EcShmTransferDirection::Input    ? kInputMethods
                        : d == EcShmTransferDirection::Output ? kOutputMethods
                                                              : kBothMethods;
  return "string_" + t + "-String_" + t + "-" + methods + "-SharedMemoryInputOutputElement";
}

// Builds the 12 names, four types by three directions, with the function the writer uses, so
// reading and writing cannot drift apart. type and d are set only on a match.
bool parseTransferName(const std::string& name, EcShmValueType& type, EcShmTransferDirection& d) {
  for (const auto candidate : {EcShmValueType::RealVector, EcShmValueType::Int32Vector, EcShmValueType::U32Vector,
                               EcShmValueType::U64Vector})
    for (const auto dir :
         {EcShmTransferDirection::Input, EcShmTransferDirection::Output, EcShmTransferDirection::InputOutput})
      if (name == transferElementName(candidate, dir)) {
        type = candidate;
        d = dir;
        return true;
      }
  return false;
}

// An empty elementPath is accepted, because resolvedPath() can take the place from the enclosing
// paths; empty keys are not.
bool readTransferList(const EcXmlElement& e, EcShmTransferList& list) {
  list.logTag = attr(e, "logTag");
  list.path = attr(e, "path");
  for (const EcXmlElement& c : e.children) {
    if (c.name != "transferElements") return false;
    for (const EcXmlElement& t : c.children) {
      EcShmTransferElement te;
      if (!parseTransferName(t.name, te.type, te.direction)) return false;
      te.logTag = attr(t, "logTag");
      te.path = attr(t, "path");
      const EcXmlElement* ref = t.child("dataElementReference");
      const auto shmKey = t.childText("shmElementKey");
      if (ref == nullptr || !shmKey) return false;
      te.elementKey = attr(*ref, "elementKey");
      te.elementPath = attr(*ref, "elementPath");
      te.shmElementKey = *shmKey;
      if (te.elementKey.empty() || te.shmElementKey.empty()) return false;
      list.elements.push_back(std::move(te));
    }
  }
  return true;
}

// Sections are told apart by name, so they may come in any order or be absent. On failure the
// layer is left half filled, which is why readFromText() passes a temporary.
bool readLayer(const EcXmlElement& root, EcGeneralSharedMemoryLayer& layer) {
  layer.logTag = attr(root, "logTag");
  layer.path = attr(root, "path");
  layer.sendCallbackId = attr(root, "sendCallbackId");
  layer.receiveCallbackId = attr(root, "receiveCallbackId");
  layer.segmentName = attr(root, "sharedMemorySegmentName");
  const std::string reset = attr(root, "resetSegmentOnConnect");
  // An absent attribute arrives as "" and means no reset. Any other word, such as "yes", fails the
  // document instead of counting as false.
  if (reset != "" && reset != "0" && reset != "1" && reset != "true" && reset != "false") return false;
  layer.resetSegmentOnConnect = reset == "1" || reset == "true";
  // An absent attribute keeps the layer's default; one that is present but empty fails in
  // parseNumber().
  if (const std::string* t = root.attribute("sharedMemoryLockTimeoutUs")) {
    if (!parseNumber(*t, layer.lockTimeoutUs)) return false;
  }
  for (const EcXmlElement& section : root.children) {
    if (section.name == "dataStoreElements") {
      for (const EcXmlElement& dsc : section.children) {
        if (dsc.name != "dataStoreConfig") return false;
        EcDataStoreConfig config{attr(dsc, "logTag"), attr(dsc, "path"), {}};
        for (const EcXmlElement& list : dsc.children) {
          if (list.name != "dataStoreElements") return false;
          for (const EcXmlElement& v : list.children) {
            EcShmValueType type;
            const auto key = v.childText("key");
            const EcXmlElement* value = v.child("value");
            EcDataStoreValueElement element{attr(v, "logTag"), key.value_or(""), {}};
            // The order of the tests matters: type is unset until typeFromName() succeeds, and
            // value may be dereferenced only after its null test.
            if (!typeFromName(v.name, "Element", type) || !key || key->empty() || value == nullptr ||
                !parseValue(type, *value, element.value))
              return false;
            config.elements.push_back(std::move(element));
          }
        }
        layer.dataStoreConfigs.push_back(std::move(config));
      }
    } else if (section.name == "sharedMemorySegment") {
      for (const EcXmlElement& g : section.children) {
        const auto key = g.childText("key");
        const EcXmlElement* dsc = g.child("dataStoreConfig");
        if (g.name != "element" || !key || key->empty() || dsc == nullptr) return false;
        EcShmSegmentGroup group{*key, attr(*dsc, "logTag"), attr(*dsc, "path"), {}};
        for (const EcXmlElement& list : dsc->children) {
          if (list.name != "dataStoreElements") return false;
          for (const EcXmlElement& v : list.children) {
            EcShmValueType type;
            const auto elementKey = v.childText("key");
            const auto maxBytes = v.childText("maxBytes");
            const EcXmlElement* value = v.child("value");
            EcShmValueElement element{attr(v, "logTag"), elementKey.value_or(""), {}, 0};
            if (!typeFromName(v.name, "ShmElement", type) || !elementKey || elementKey->empty() || !maxBytes ||
                !parseNumber(*maxBytes, element.maxBytes))
              return false;
            if (value != nullptr) {
              if (!parseValue(type, *value, element.value)) return false;
            } else {
              // The value is optional here, but the variant is the only place that records the
              // element's type, and the layout reads it from there.
              element.value = ecEmptyValue(type);
            }
            group.elements.push_back(std::move(element));
          }
        }
        layer.segmentGroups.push_back(std::move(group));
      }
    } else if (section.name == "dataTransferConfigMap") {
      for (const EcXmlElement& t : section.children) {
        const auto key = t.childText("key");
        const EcXmlElement* value = t.child("value");
        if (t.name != "element" || !key || key->empty() || value == nullptr) return false;
        EcShmDataTransferConfig config;
        config.key = *key;
        config.logTag = attr(*value, "logTag");
        config.path = attr(*value, "path");
        config.sendCallbackId = attr(*value, "sendCallbackId");
        config.receiveCallbackId = attr(*value, "receiveCallbackId");
        for (const EcXmlElement& list : value->children) {
          // The element name picks the list that receives the entries; an unknown name leaves
          // target null and fails the document.
          EcShmTransferList* target = list.name == "dataTransferInputElements"         ? &config.inputs
                                      : list.name == "dataTransferOutputElements"      ? &config.outputs
                                      : list.name == "dataTransferInputOutputElements" ? &config.inputOutputs
                                                                                        : nullptr;
          if (target == nullptr || !readTransferList(list, *target)) return false;
        }
        layer.transferConfigs.push_back(std::move(config));
      }
    } else {
      // Anything else, XInclude elements among them, is not ours.
      return false;
    }
  }
  return true;
}

void writeValue(EcXml::Writer& w, const EcDataValue& v) {
  w.open("value");
  w.leaf("group", formatValue(v));
  w.close();
}

void writeTransferList(EcXml::Writer& w, const char* name, const EcShmTransferList& list) {
  w.open(name, {{"logTag", list.logTag}, {"path", list.path}});
  if (list.elements.empty()) {
    w.empty("transferElements");
  } else {
    w.open("transferElements");
    for (const EcShmTransferElement& te : list.elements) {
      w.open(transferElementName(te.type, te.direction), {{"logTag", te.logTag}, {"path", te.path}});
      w.empty("dataElementReference", {{"elementKey", te.elementKey}, {"elementPath", te.elementPath}});
      w.leaf("shmElementKey", te.shmElementKey);
      w.close();
    }
    w.close();
  }
  w.close();
}

// Joins and normalises a path: "." and empty components vanish, ".." climbs
// (none when it climbs above the root).
std::optional<std::string> normalise(std::string_view p) {
  // These are views into p, so p must outlive the loop; the joined result owns its text.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // i == p.size() is still a valid round, for the empty component after a trailing slash; j + 1
  // then passes the end. "/a//b/../c/" collects a and b, drops b, adds c and gives "/a/c".
  while (i <= p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// Always fills the whole buffer: what does not fit is cut off, and what is missing becomes zero.
// With 24 bytes, {1.5, 2.5} copies 16 and zeroes 8, so nothing of an earlier, longer value
// remains.
template <class T>
void encode(const std::vector<T>& values, std::vector<std::uint8_t>& buffer) {
  // An empty vector's data() may be null, which memcpy must not get even
  // for no bytes.
  const std::size_t n = std::min(values.size() * sizeof(T), buffer.size());
  if (n != 0) std::memcpy(buffer.data(), values.data(), n);
  if (buffer.size() != n) std::memset(buffer.data() + n, 0, buffer.size() - n);
}

// The length comes from the buffer, not from the sender's vector: 24 bytes give three doubles, so
// {1.5, 2.5} arrives as {1.5, 2.5, 0}. Bytes after the last whole value are ignored.
template <class T>
void decode(const std::vector<std::uint8_t>& buffer, std::vector<T>& values) {
  values.resize(buffer.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), buffer.data(), values.size() * sizeof(T));
}

// The acquire load pairs with the release store of the magic in EcShmSegment::open(): whoever
// reads the magic also sees what was written before it.
std::uint32_t load32(const std::uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(p), __ATOMIC_ACQUIRE);
}

}  // namespace

// ---- layout ------------------------------------------------------------------

std::error_code EcShmSegmentLayout::compute(const std::vector<EcShmSegmentGroup>& groups, EcShmSegmentLayout& out) {
  // Built on the side, so out is untouched on an error. Groups and elements keep their input
  // order, because open() finds the initial values by the same indexes.
  EcShmSegmentLayout layout;
  std::uint64_t offset = kHeaderSize;
  std::set<std::string> groupKeys;
  for (const EcShmSegmentGroup& g : groups) {
    if (!groupKeys.insert(g.key).second) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
    Group group{g.key, offset, offset + kMutexBytes, {}};
    offset += kMutexBytes + kCounterBytes;
    // Starts empty for each group: two groups may use the same element key, but one group may not
    // use it twice.
    std::set<std::string> keys;
    for (const EcShmValueElement& e : g.elements) {
      if (!keys.insert(e.key).second || e.maxBytes == 0 || e.maxBytes > kMaxElementBytes)
        return EcErrorCodes::SHM_CONFIGURATION_ERROR;
      // The slot records the exact maxBytes, while the offset moves on by the rounded size. An
      // element of 12 bytes thus takes up 16, and the next one keeps its alignment to 8.
      group.elements.push_back({e.key, ecShmValueTypeOf(e.value), offset, e.maxBytes});
      offset += roundUp8(e.maxBytes);
      if (offset > kMaxSegmentBytes) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
    }
    layout.groups.push_back(std::move(group));
  }
  layout.size = offset;
  out = std::move(layout);
  return {};
}

const EcShmSegmentLayout::Group* EcShmSegmentLayout::group(std::string_view key) const {
  for (const Group& g : groups)
    if (g.key == key) return &g;
  return nullptr;
}

const EcShmSegmentLayout::Element* EcShmSegmentLayout::element(const Group& g, std::string_view key) const {
  for (const Element& e : g.elements)
    if (e.key == key) return &e;
  return nullptr;
}

// ---- segment -----------------------------------------------------------------

std::error_code EcShmSegment::open(const std::string& name, const EcShmSegmentLayout& layout,
                                   const std::vector<EcShmSegmentGroup>& groups, const EcShmAccess& access,
                                   bool reset, std::unique_ptr<EcShmSegment>& out) {
  // On an early return the unique_ptr drops the half-opened segment, and out keeps its old value.
  auto segment = std::unique_ptr<EcShmSegment>(new EcShmSegment);
  segment->layout_ = layout;
  bool created = false;
  if (const std::error_code ec = segment->mapping_.openOrCreate(name, layout.size, access, reset, created)) return ec;
  std::uint8_t* base = segment->mapping_.data();
  // An existing segment is only compared, since writing would destroy values and locks in use.
  // With reset, the other branch rewrites it even if it existed.
  if (!created && !reset) {
    // A creator writes the magic last; wait a little for one at work.
    for (int i = 0; i < 100 && load32(base) == 0; ++i) ::usleep(2000);
    // The wait above takes 100 sleeps of 2 ms at most, about 0.2 s. A magic that is still 0 then
    // fails the comparison below as a layout mismatch.
    std::uint32_t version = 0, groupCount = 0;
    std::uint64_t size = 0;
    std::memcpy(&version, base + 4, 4);
    std::memcpy(&size, base + 8, 8);
    std::memcpy(&groupCount, base + 16, 4);
    if (load32(base) != EcShmSegmentLayout::kMagic || version != EcShmSegmentLayout::kVersion ||
        size != layout.size || groupCount != layout.groups.size())
      return EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR;
  } else {
    // The magic is set to 0 and left out of the memset, so it marks the segment as unfinished
    // until the last store of this branch.
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(base), 0u, __ATOMIC_RELEASE);
    std::memset(base + 4, 0, layout.size - 4);
    for (std::size_t g = 0; g < layout.groups.size(); ++g) {
      // A failure here leaves the magic at 0, so a later open without reset does not accept the
      // unfinished segment.
      if (!EcShmLock::initRobustMutex(reinterpret_cast<pthread_mutex_t*>(base + layout.groups[g].mutexOffset)))
        return EcErrorCodes::SHM_MAPPING_ERROR;
      for (std::size_t e = 0; e < layout.groups[g].elements.size(); ++e) {
        std::vector<std::uint8_t> bytes(layout.groups[g].elements[e].maxBytes);
        // groups must be the list the layout was computed from, as g and e index both. encode()
        // pads or cuts the initial value to the slot.
        std::visit([&](const auto& v) { encode(v, bytes); }, groups[g].elements[e].value);
        std::memcpy(base + layout.groups[g].elements[e].offset, bytes.data(), bytes.size());
      }
    }
    const std::uint32_t version = EcShmSegmentLayout::kVersion;
    const std::uint64_t size = layout.size;
    const auto groupCount = static_cast<std::uint32_t>(layout.groups.size());
    std::memcpy(base + 4, &version, 4);
    std::memcpy(base + 8, &size, 8);
    std::memcpy(base + 16, &groupCount, 4);
    // Must stay the last write; any earlier, and a waiting process could use locks and values that
    // are not set up yet.
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(base), EcShmSegmentLayout::kMagic, __ATOMIC_RELEASE);
  }
  segment->created_ = created;
  out = std::move(segment);
  return {};
}

// Call unlockGroup() only after this returned no error. A group index outside the layout makes
// at() throw std::out_of_range.
std::error_code EcShmSegment::lockGroup(std::size_t group, std::uint64_t timeoutUs) {
  return EcShmLock::lock(reinterpret_cast<pthread_mutex_t*>(base() + layout_.groups.at(group).mutexOffset),
                         timeoutUs);
}

void EcShmSegment::unlockGroup(std::size_t group) {
  EcShmLock::unlock(reinterpret_cast<pthread_mutex_t*>(base() + layout_.groups.at(group).mutexOffset));
}

std::uint8_t* EcShmSegment::element(std::size_t group, std::size_t element) const {
  return base() + layout_.groups.at(group).elements.at(element).offset;
}

std::uint64_t EcShmSegment::changeCounter(std::size_t group) const {
  std::uint64_t v;
  std::memcpy(&v, base() + layout_.groups.at(group).counterOffset, 8);
  return v;
}

// This is a read followed by a write, so the caller must hold the group's lock. Without it two
// processes could both turn 7 into 8 and lose a step.
void EcShmSegment::bumpChangeCounter(std::size_t group) {
  const std::uint64_t v = changeCounter(group) + 1;
  std::memcpy(base() + layout_.groups.at(group).counterOffset, &v, 8);
}

// ---- layer -------------------------------------------------------------------

EcGeneralSharedMemoryLayer::~EcGeneralSharedMemoryLayer() = default;

// Parses into a temporary and takes the settings over only once the whole document is accepted, so
// a failed read leaves this layer, its open segment included, as it was. access_ is no part of the
// document and keeps its value.
std::error_code EcGeneralSharedMemoryLayer::readFromText(std::string_view text, const std::string& token) {
  EcXmlElement root;
  if (const std::error_code ec = EcXml::parse(text, root)) return ec;
  if (root.name != token) return Xml::WRONG_ROOT_ERROR;
  EcGeneralSharedMemoryLayer read;
  if (!readLayer(root, read)) return Xml::INVALID_CONTENT_ERROR;
  logTag = std::move(read.logTag);
  path = std::move(read.path);
  sendCallbackId = std::move(read.sendCallbackId);
  receiveCallbackId = std::move(read.receiveCallbackId);
  segmentName = std::move(read.segmentName);
  resetSegmentOnConnect = read.resetSegmentOnConnect;
  lockTimeoutUs = read.lockTimeoutUs;
  dataStoreConfigs = std::move(read.dataStoreConfigs);
  segmentGroups = std::move(read.segmentGroups);
  transferConfigs = std::move(read.transferConfigs);
  // The segment and the transfers were built from the previous settings, and transfers hold
  // indexes into the segment's layout, so both go together. initialize() and configure() must run
  // again before any copying.
  segment_.reset();
  transfers_.clear();
  configured_ = false;
  return {};
}

std::error_code EcGeneralSharedMemoryLayer::readFromFile(const std::string& file, const std::string& token) {
  std::string text;
  if (const std::error_code ec = EcXml::readFile(file, text)) return ec;
  return readFromText(text, token);
}

// Mirrors readLayer(): a name or level changed here needs the same change there. ok turns false
// when the writer met text it could not write, and the returned text is then not usable as a
// document.
std::string EcGeneralSharedMemoryLayer::toXml(const std::string& token, bool& ok) const {
  EcXml::Writer w(true);
  w.open(token, {{"xmlns:xi", kXIncludeNamespace},
                 {"logTag", logTag},
                 {"path", path},
                 {"sendCallbackId", sendCallbackId},
                 {"receiveCallbackId", receiveCallbackId},
                 {"sharedMemorySegmentName", segmentName},
                 {"resetSegmentOnConnect", resetSegmentOnConnect ? "1" : "0"},
                 {"sharedMemoryLockTimeoutUs", std::to_string(lockTimeoutUs)}});
  w.open("dataStoreElements");
  for (const EcDataStoreConfig& config : dataStoreConfigs) {
    w.open("dataStoreConfig", {{"logTag", config.logTag}, {"path", config.path}});
    w.open("dataStoreElements");
    for (const EcDataStoreValueElement& e : config.elements) {
      w.open(std::string("stringKey") + ecShmValueTypeName(ecShmValueTypeOf(e.value)) + "ValueElement",
             {{"logTag", e.logTag}});
      w.leaf("key", e.key);
      writeValue(w, e.value);
      w.close();
    }
    w.close();
    w.close();
  }
  w.close();
  w.open("sharedMemorySegment");
  for (const EcShmSegmentGroup& g : segmentGroups) {
    w.open("element");
    w.leaf("key", g.key);
    w.open("dataStoreConfig", {{"logTag", g.logTag}, {"path", g.path}});
    w.open("dataStoreElements");
    for (const EcShmValueElement& e : g.elements) {
      w.open(std::string("stringKey") + ecShmValueTypeName(ecShmValueTypeOf(e.value)) + "ValueShmElement",
             {{"logTag", e.logTag}});
      w.leaf("key", e.key);
      // Written even for an empty vector, whereas a document may leave it out; both read back as
      // an empty vector of the same type.
      writeValue(w, e.value);
      w.leaf("maxBytes", std::to_string(e.maxBytes));
      w.close();
    }
    w.close();
    w.close();
    w.close();
  }
  w.close();
  w.open("dataTransferConfigMap");
  for (const EcShmDataTransferConfig& t : transferConfigs) {
    w.open("element");
    w.leaf("key", t.key);
    w.open("value", {{"logTag", t.logTag},
                     {"path", t.path},
                     {"sendCallbackId", t.sendCallbackId},
                     {"receiveCallbackId", t.receiveCallbackId}});
    writeTransferList(w, "dataTransferInputElements", t.inputs);
    writeTransferList(w, "dataTransferOutputElements", t.outputs);
    writeTransferList(w, "dataTransferInputOutputElements", t.inputOutputs);
    w.close();
    w.close();
  }
  w.close();
  w.close();
  ok = w.ok();
  return w.text();
}

std::string EcGeneralSharedMemoryLayer::toXml(const std::string& token) const {
  bool ok = true;
  return toXml(token, ok);
}

std::error_code EcGeneralSharedMemoryLayer::writeToFile(const std::string& file, const std::string& token) const {
  // Refused before any text is built or written, so a file already under that name stays
  // untouched.
  if (EcXmlSerializationUtils::isCompressedName(file)) return Xml::COMPRESSION_NOT_SUPPORTED;
  bool ok = true;
  const std::string text = toXml(token, ok);
  // A setting holding a control character cannot be written as XML.
  if (!ok) return Xml::INVALID_CONTENT_ERROR;
  return EcXml::writeFileAtomically(file, text);
}

// The store compares paths as plain text, so this and resolvedPath() must both go through
// normalise() to meet at the same element. With path "a" and config.path "b/../c" the result is
// "/a/c".
std::string EcGeneralSharedMemoryLayer::storePath(const EcDataStoreConfig& config) const {
  return normalise("/" + path + "/" + config.path).value_or("/");
}

std::optional<std::string> EcGeneralSharedMemoryLayer::resolvedPath(const EcShmDataTransferConfig& config,
                                                                   const EcShmTransferList& list,
                                                                   const EcShmTransferElement& element) const {
  // A leading slash makes the element's path absolute, and the enclosing paths no longer count.
  if (!element.elementPath.empty() && element.elementPath.front() == '/') return normalise(element.elementPath);
  // Empty parts vanish, and ".." in one part can climb out of the part before it. With "a", "b",
  // "", ".." and "c" the text is "/a/b//../c", which gives "/a/c".
  return normalise("/" + path + "/" + config.path + "/" + list.path + "/" + element.path + "/" + element.elementPath);
}

// Works from the settings alone, so it can be called before initialize(). Problems show as values,
// not errors: an unresolvable path is empty, and an unknown group or element leaves bytes at 0.
std::vector<EcShmTransferElementInfo> EcGeneralSharedMemoryLayer::transferElements() const {
  std::vector<EcShmTransferElementInfo> out;
  for (const EcShmDataTransferConfig& config : transferConfigs) {
    const EcShmSegmentGroup* group = nullptr;
    for (const EcShmSegmentGroup& g : segmentGroups)
      if (g.key == config.key) group = &g;
    for (const EcShmTransferList* list : {&config.inputs, &config.outputs, &config.inputOutputs}) {
      for (const EcShmTransferElement& te : list->elements) {
        EcShmTransferElementInfo info{config.key, te.elementKey, resolvedPath(config, *list, te).value_or(""),
                                      te.shmElementKey, 0, te.direction};
        if (group != nullptr)
          for (const EcShmValueElement& e : group->elements)
            if (e.key == te.shmElementKey) info.bytes = e.maxBytes;
        out.push_back(std::move(info));
      }
    }
  }
  return out;
}

// The old segment and transfers go first, so a failure leaves the layer closed instead of running
// on the previous segment. The parameter access leads to the data store, while the member access_
// goes to open() for the segment.
std::error_code EcGeneralSharedMemoryLayer::initialize(EcDataAccessLayer& access) {
  segment_.reset();
  transfers_.clear();
  configured_ = false;
  if (!EcShmMapping::validName(segmentName)) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
  EcShmSegmentLayout layout;
  // The layout is checked before the store is touched, so an inconsistent one declares nothing. If
  // a declare() fails later, the elements declared before it stay in the store.
  if (const std::error_code ec = EcShmSegmentLayout::compute(segmentGroups, layout)) return ec;
  for (const EcDataStoreConfig& config : dataStoreConfigs)
    for (const EcDataStoreValueElement& e : config.elements)
      if (!access.store().declare(storePath(config), e.key, e.value)) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
  // Kept apart from segmentName, which may change while the segment is open; discardSegment() has
  // to unlink the name that was really opened.
  openedName_ = segmentName;
  return EcShmSegment::open(segmentName, layout, segmentGroups, access_, resetSegmentOnConnect, segment_);
}

void EcGeneralSharedMemoryLayer::discardSegment() {
  // created() must be read before reset() drops the segment. Only the layer that created the
  // segment removes its name; one that joined it just lets go.
  const bool remove = segment_ != nullptr && segment_->created();
  segment_.reset();
  transfers_.clear();
  configured_ = false;
  // This removes the name only: processes that still have the segment mapped can go on using it
  // until they unmap it.
  if (remove) ::shm_unlink(("/" + openedName_).c_str());
}

// Turns keys into indexes and pointers once, so that copyGroups() needs no lookups. The list is
// built on the side and taken over at the end, so one bad entry leaves the layer unconfigured,
// with no transfers at all.
std::error_code EcGeneralSharedMemoryLayer::configure(EcDataAccessLayer& access) {
  transfers_.clear();
  configured_ = false;
  if (!segment_) return EcErrorCodes::SHM_NOT_INITIALIZED_ERROR;
  const EcShmSegmentLayout& layout = segment_->layout();
  std::vector<Transfer> transfers;
  for (const EcShmDataTransferConfig& config : transferConfigs) {
    std::size_t g = 0;
    while (g < layout.groups.size() && layout.groups[g].key != config.key) ++g;
    if (g == layout.groups.size()) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
    for (const EcShmTransferList* list : {&config.inputs, &config.outputs, &config.inputOutputs}) {
      for (const EcShmTransferElement& te : list->elements) {
        const auto resolved = resolvedPath(config, *list, te);
        if (!resolved) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
        // The transfer shares ownership of the element. declare() keeps an element's identity, so
        // a value declared again later is the one the next send() takes.
        auto storeElement = access.store().find(*resolved, te.elementKey);
        std::size_t e = 0;
        const auto& elements = layout.groups[g].elements;
        while (e < elements.size() && elements[e].key != te.shmElementKey) ++e;
        // The types of the transfer, the segment slot and the store element must agree, because
        // raw bytes are copied and a mismatch would silently reinterpret them.
        if (!storeElement || e == elements.size() || elements[e].type != te.type)
          return EcErrorCodes::SHM_CONFIGURATION_ERROR;
        {
          std::lock_guard<EcTimedMutex> lock(storeElement->mutex);
          if (ecShmValueTypeOf(storeElement->value) != te.type) return EcErrorCodes::SHM_CONFIGURATION_ERROR;
        }
        // Input means from the segment into the store, Output the reverse. InputOutput sets both
        // flags and so takes part in receive() as well as in send().
        const bool in = te.direction != EcShmTransferDirection::Output;
        const bool out = te.direction != EcShmTransferDirection::Input;
        // The buffer has the slot's size and is allocated here, so copying under a group's lock
        // needs no allocation.
        transfers.push_back({g, e, elements[e].maxBytes, te.type, in, out, std::move(storeElement),
                             std::vector<std::uint8_t>(elements[e].maxBytes), false});
      }
    }
  }
  transfers_ = std::move(transfers);
  configured_ = true;
  return {};
}

std::error_code EcGeneralSharedMemoryLayer::send() { return copyGroups(true); }
std::error_code EcGeneralSharedMemoryLayer::receive() { return copyGroups(false); }

// A lock that fails does not end the run: the other elements are still copied and result keeps the
// last error, so an error can mean partly done. The time-out applies to each lock separately; a
// send of three elements in two groups may wait for five locks in turn.
std::error_code EcGeneralSharedMemoryLayer::copyGroups(bool toSegment) {
  if (!configured_ || !segment_) return EcErrorCodes::SHM_NOT_INITIALIZED_ERROR;
  const std::uint64_t timeout = lockTimeoutUs;
  std::error_code result;
  // The store and the segment are never locked at the same time: values
  // pass through each transfer's own buffer.
  for (Transfer& t : transfers_) t.ready = false;
  if (toSegment) {
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      Transfer& t = transfers_[i];
      if (!t.out) continue;
      // After a time-out ready stays false, and the segment slot keeps the bytes it had.
      if (!t.storeElement->mutex.try_lock_for(timeout)) {
        result = EcErrorCodes::MUTEX_TIMEOUT_ERROR;
        continue;
      }
      std::visit([&](const auto& v) { encode(v, t.buffer); }, t.storeElement->value);
      t.storeElement->mutex.unlock();
      t.ready = true;
    }
  }
  for (std::size_t g = 0; g < segment_->layout().groups.size(); ++g) {
    // A group with nothing to copy is not locked, and its change counter does not move.
    bool any = false;
    for (std::size_t i = 0; i < transfers_.size(); ++i)
      any = any || (transfers_[i].group == g && (toSegment ? transfers_[i].ready : transfers_[i].in));
    if (!any) continue;
    // If this fails during a receive, the group's transfers stay not ready, and the last loop
    // leaves their store elements unchanged.
    if (const std::error_code ec = segment_->lockGroup(g, lockTimeoutUs)) {
      result = ec;
      continue;
    }
    // One lock spans all of the group's elements, so a reader holding it never sees half of a
    // group's copy. If two outputs name the same slot, the later one in the list stands.
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      Transfer& t = transfers_[i];
      if (t.group != g) continue;
      std::uint8_t* place = segment_->element(t.group, t.element);
      if (toSegment && t.ready) {
        std::memcpy(place, t.buffer.data(), t.bytes);
      } else if (!toSegment && t.in) {
        std::memcpy(t.buffer.data(), place, t.bytes);
        t.ready = true;
      }
    }
    // Raised while the lock is still held, and once per send however many elements were copied.
    if (toSegment) segment_->bumpChangeCounter(g);
    segment_->unlockGroup(g);
  }
  if (!toSegment) {
    // The group locks are released by now, so waiting for a store element holds up no other
    // process.
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      Transfer& t = transfers_[i];
      if (!t.ready) continue;
      if (!t.storeElement->mutex.try_lock_for(timeout)) {
        result = EcErrorCodes::MUTEX_TIMEOUT_ERROR;
        continue;
      }
      // The vector type is still the one configure() checked, since declare() refuses to change an
      // element's type.
      std::visit([&](auto& v) { decode(t.buffer, v); }, t.storeElement->value);
      t.storeElement->mutex.unlock();
    }
  }
  return result;
}
