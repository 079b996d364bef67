#pragma once
// The kit's data store: typed value vectors keyed by (path, key), each with
// its own timed lock, and the access layer that hands out typed accessors.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/actin/EcShmObject.h"

enum class EcShmValueType : std::uint8_t { RealVector, Int32Vector, U32Vector, U64Vector };

using EcRealVector = std::vector<double>;
using EcInt32Vector = std::vector<std::int32_t>;
using EcU32Vector = std::vector<std::uint32_t>;
using EcU64Vector = std::vector<std::uint64_t>;
// Alternative i is the value of EcShmValueType i.
using EcDataValue = std::variant<EcRealVector, EcInt32Vector, EcU32Vector, EcU64Vector>;

// "RealVector", "Int32Vector", "U32Vector", "U64Vector".
const char* ecShmValueTypeName(EcShmValueType t);
// Bytes of one value: 8, 4, 4, 8.
std::size_t ecShmValueSize(EcShmValueType t);
inline EcShmValueType ecShmValueTypeOf(const EcDataValue& v) { return static_cast<EcShmValueType>(v.index()); }
// An empty value of the type.
EcDataValue ecEmptyValue(EcShmValueType t);

// A lock with bounded waits on CLOCK_MONOTONIC (BasicLockable).
class EcTimedMutex {
 public:
  EcTimedMutex() { pthread_mutex_init(&m_, nullptr); }
  ~EcTimedMutex() { pthread_mutex_destroy(&m_); }
  EcTimedMutex(const EcTimedMutex&) = delete;
  EcTimedMutex& operator=(const EcTimedMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }
  bool try_lock_for(std::uint64_t timeoutUs) { return EcShmLock::timedLock(&m_, timeoutUs) == 0; }

 private:
  pthread_mutex_t m_;
};

class EcDataStore {
 public:
  struct Element {
    explicit Element(EcDataValue v) : value(std::move(v)) {}
    EcTimedMutex mutex;
    EcDataValue value;  // guarded by mutex
  };

  // Declares (path, key) holding `initial`. An element that exists with the
  // same type keeps its identity and takes the value; false when it exists
  // with another type.
  bool declare(const std::string& path, const std::string& key, const EcDataValue& initial);
  // The element, or null.
  std::shared_ptr<Element> find(const std::string& path, const std::string& key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Element>> elements_;
};

// Reads and writes one store element as a whole vector of T under the
// element's lock.
template <class T>
class EcDataAccessor {
 public:
  explicit EcDataAccessor(std::shared_ptr<EcDataStore::Element> element) : element_(std::move(element)) {}

  bool hasElement() const { return element_ != nullptr; }
  // False when the lock was not obtained within timeoutUs (or there is no
  // element); `v` is then unchanged.
  bool read(T& v, std::uint64_t timeoutUs) const {
    if (!element_ || !element_->mutex.try_lock_for(timeoutUs)) return false;
    assignOut(v);
    element_->mutex.unlock();
    return true;
  }
  bool write(const T& v, std::uint64_t timeoutUs) {
    if (!element_ || !element_->mutex.try_lock_for(timeoutUs)) return false;
    std::get<T>(element_->value) = v;
    element_->mutex.unlock();
    return true;
  }
  // Wait for the lock without a time-out.
  bool read(T& v) const {
    if (!element_) return false;
    std::lock_guard<EcTimedMutex> lock(element_->mutex);
    assignOut(v);
    return true;
  }
  bool write(const T& v) {
    if (!element_) return false;
    std::lock_guard<EcTimedMutex> lock(element_->mutex);
    std::get<T>(element_->value) = v;
    return true;
  }

 private:
  void assignOut(T& v) const { v = std::get<T>(element_->value); }
  std::shared_ptr<EcDataStore::Element> element_;
};

class EcDataAccessLayer {
 public:
  explicit EcDataAccessLayer(std::shared_ptr<EcDataStore> store = std::make_shared<EcDataStore>())
      : store_(std::move(store)) {}

  // An accessor of the element (key, path) holding vectors of T (one of the
  // four value vectors); null when the store has no such element or it
  // holds another type.
  template <class T>
  std::shared_ptr<EcDataAccessor<T>> createAccessor(const std::string& key, const std::string& path) const {
    auto element = store_->find(path, key);
    if (!element) return nullptr;
    {
      std::lock_guard<EcTimedMutex> lock(element->mutex);
      if (!std::holds_alternative<T>(element->value)) return nullptr;
    }
    return std::make_shared<EcDataAccessor<T>>(std::move(element));
  }

  EcDataStore& store() { return *store_; }
  const std::shared_ptr<EcDataStore>& sharedStore() const { return store_; }

 private:
  std::shared_ptr<EcDataStore> store_;
};
