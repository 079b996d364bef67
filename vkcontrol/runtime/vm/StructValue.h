#pragma once
// Struct values: a header, one descriptor per member, then the members.
//   word 0       member count n
//   word 1       storage size of the whole struct in bytes (0 while the
//                struct is still being built)
//   word 2       handle of the program's identifier list (member names)
//   word 3 + 3i  member i's name index (-1: no name)
//   word 4 + 3i  member i's storage offset in words from word 0
//   word 5 + 3i  member i's storage type code
// Member 0 begins at word 3 + 3n; members follow in order without gaps.
//
// struct_val is a view on that storage; a view made from read-only storage is
// const and offers only the reading operations.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "math/Vector6d.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class IdentifierList;

// One member descriptor (three words).
class struct_member {
 public:
  explicit struct_member(word_t* descriptor) : d_(descriptor) {}
  std::int32_t nameIndex() const { return static_cast<std::int32_t>(d_[0]); }
  void setNameIndex(std::int32_t k) { d_[0] = static_cast<word_t>(k); }
  std::uint32_t offset() const { return d_[1]; }
  void setOffset(std::uint32_t words) { d_[1] = words; }
  std::uint32_t type() const { return d_[2]; }
  void setType(std::uint32_t code) { d_[2] = code; }

 private:
  word_t* d_;
};

class struct_val {
 public:
  static constexpr std::uint32_t HEADER_WORDS = 3;
  static constexpr std::uint32_t DESCRIPTOR_WORDS = 3;

  explicit struct_val(word_t* storage) : w_(storage) {}
  static struct_val of(ref_val value) { return struct_val(value.data); }
  static const struct_val of(const_ref_val value) { return struct_val(const_cast<word_t*>(value.data)); }

  word_t* storage() { return w_; }
  const word_t* storage() const { return w_; }

  std::uint32_t memberCount() const { return w_[0]; }
  void setMemberCount(std::uint32_t n) { w_[0] = n; }
  std::uint32_t storageSize() const { return w_[1]; }
  void setStorageSize(std::uint32_t bytes) { w_[1] = bytes; }
  std::uint32_t identifierListHandle() const { return w_[2]; }
  // The identifier list; null when the struct has none (or it was
  // destroyed).
  const IdentifierList* identifiers() const;

  // Header of a new struct of n members: size 0, every name index -1 and
  // offset 0, member 0's offset 3 + 3n when n > 0; types are left as they are.
  void init(std::uint32_t n, const IdentifierList* identifiers);

  // Descriptor of member i; i not below the count raises
  // indexOutOfRangeException.
  struct_member getMember(std::uint32_t i);
  const struct_member getMember(std::uint32_t i) const;
  void setMemberOffset(std::uint32_t i, std::uint32_t offsetWords);
  // Member i by its descriptor's type and offset.
  ref_val memberRef(std::uint32_t i);
  const_ref_val memberRef(std::uint32_t i) const;

  // Text of member i's name: indexOutOfRangeException for i, and
  // std::length_error("Out of range index in identifier list") for a name
  // index outside the list (-1 included).
  const std::string& memberName(std::uint32_t i) const;
  bool hasMember(std::string_view name) const;
  // The first member of that name; none: structNoIdentifierByThatNameException.
  const_ref_val findMember(std::string_view name) const;
  // The first member whose name index is k (DOT_OPERATOR). None:
  // structNoIdentifierByThatNameException(text of k) when k is in the list,
  // else unknownRuntimeErrorException("Struct has no member of the specified name").
  ref_val memberByNameIndex(std::int32_t k);
  bool hasUnnamedMember() const;

  // Typed reads of a named member for builtins; a missing member raises
  // structNoIdentifierByThatNameException(name).
  math::Vector6d getPose(std::string_view name) const;
  math::Vector6d getVector6(std::string_view name) const;
  std::string getString(std::string_view name) const;

  // Stream form: struct(a=1, c=True).
  std::ostream& print(std::ostream& out) const;
  // Diagnostics (not used by the interpreter).
  std::ostream& printHeader(std::ostream& out) const;
  std::ostream& printLayout(std::ostream& out, unsigned depth) const;

 private:
  word_t* descriptor(std::uint32_t i) const { return w_ + HEADER_WORDS + DESCRIPTOR_WORDS * i; }
  void checkIndex(std::uint32_t i) const;
  const std::string& nameOfIndex(std::int32_t k) const;
  const_ref_val requireMember(std::string_view name) const;

  word_t* w_;
};

}  // namespace runtime
