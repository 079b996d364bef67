/*
 * Names, sizes and creates the empty values of the four types, and keeps the store's elements. The
 * map's mutex guards the entries, and each element's own lock guards its value. Elements leave as
 * shared pointers, so a holder can use one after the map's mutex is released.
 */
#include "platform/actin/EcDataStore.h"

const char* ecShmValueTypeName(EcShmValueType t) {
  switch (t) {
    case EcShmValueType::RealVector: return "RealVector";
    case EcShmValueType::Int32Vector: return "Int32Vector";
    case EcShmValueType::U32Vector: return "U32Vector";
    case EcShmValueType::U64Vector: return "U64Vector";
  }
  return "";
}

std::size_t ecShmValueSize(EcShmValueType t) {
  return t == EcShmValueType::RealVector || t == EcShmValueType::U64Vector ? 8 : 4;
}

EcDataValue ecEmptyValue(EcShmValueType t) {
  switch (t) {
    case EcShmValueType::RealVector: return EcRealVector{};
    case EcShmValueType::Int32Vector: return EcInt32Vector{};
    case EcShmValueType::U32Vector: return EcU32Vector{};
    case EcShmValueType::U64Vector: return EcU64Vector{};
  }
  return EcRealVector{};
}

bool EcDataStore::declare(const std::string& path, const std::string& key, const EcDataValue& initial) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] adds a null slot for a new key, which tells it from an existing element.
  auto& slot = elements_[{path, key}];
  if (!slot) {
    slot = std::make_shared<Element>(initial);
    return true;
  }
  // The lock order is map first, then element. Code that holds an element's lock must not call
  // declare(), or the two can wait for each other.
  std::lock_guard<EcTimedMutex> elementLock(slot->mutex);
  if (slot->value.index() != initial.index()) return false;
  slot->value = initial;
  return true;
}

std::shared_ptr<EcDataStore::Element> EcDataStore::find(const std::string& path, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = elements_.find({path, key});
  return it == elements_.end() ? nullptr : it->second;
}

std::size_t EcDataStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return elements_.size();
}
