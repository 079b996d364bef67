/*
 * Builds, searches and prints struct values laid out in one run of words: header, descriptors,
 * then member storage. init prepares the header, and the code that fills the struct then sets
 * names, types, offsets and the total size. Access to a member goes through its descriptor, whose
 * type and offset memberRef turns into a reference to the storage in place. Names are indices into
 * an identifier list found by handle, so lookup by text needs that list alive, while lookup by
 * name index compares numbers alone. The typed getters add a kind check to the lookup by text.
 */
#include "vkcontrol/runtime/vm/StructValue.h"

#include <ostream>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;

void writeTabs(std::ostream& out, unsigned depth) {
  for (unsigned i = 0; i < depth; ++i) out << '\t';
}

}  // namespace

const IdentifierList* struct_val::identifiers() const { return IdentifierList::fromHandle(identifierListHandle()); }

// Leaves a struct marked as unfinished: size 0 makes print write "struct(uninitialized)", and
// offset 0 marks a member not yet placed. Types are not written, so a member must get its type and
// offset before memberRef is used on it.
void struct_val::init(std::uint32_t n, const IdentifierList* list) {
  w_[0] = n;
  w_[1] = 0;
  w_[2] = list == nullptr ? 0 : list->handle();
  for (std::uint32_t i = 0; i < n; ++i) {
    struct_member m(descriptor(i));
    m.setNameIndex(-1);
    m.setOffset(0);
  }
  // Storage starts right behind the descriptors: for n = 2 that is word 3 + 3 * 2 = 9. An empty
  // struct has no descriptor 0 to write to.
  if (n > 0) struct_member(descriptor(0)).setOffset(HEADER_WORDS + DESCRIPTOR_WORDS * n);
}

void struct_val::checkIndex(std::uint32_t i) const {
  if (i >= memberCount()) throw rex::indexOutOfRangeException();
}

struct_member struct_val::getMember(std::uint32_t i) {
  checkIndex(i);
  return struct_member(descriptor(i));
}

const struct_member struct_val::getMember(std::uint32_t i) const {
  checkIndex(i);
  return struct_member(descriptor(i));
}

void struct_val::setMemberOffset(std::uint32_t i, std::uint32_t offsetWords) { getMember(i).setOffset(offsetWords); }

// Offsets count words from word 0 of this struct, not from the end of its header. The result
// refers to the member's storage itself, so a write through it changes the struct.
ref_val struct_val::memberRef(std::uint32_t i) {
  const struct_member m = getMember(i);
  return createVariant(m.type(), w_ + m.offset());
}

const_ref_val struct_val::memberRef(std::uint32_t i) const {
  const struct_member m = getMember(i);
  return createConstVariant(m.type(), w_ + m.offset());
}

// Two causes leave no list: a handle that no longer resolves gets its own error, while handle 0
// gets the same std::length_error as an index outside the list.
const std::string& struct_val::nameOfIndex(std::int32_t k) const {
  const IdentifierList* list = identifiers();
  if (list == nullptr) {
    if (identifierListHandle() != 0) {
      throw rex::unknownRuntimeErrorException("The struct's identifier list no longer exists");
    }
    throw std::length_error("Out of range index in identifier list");
  }
  return list->text(static_cast<std::uint32_t>(k));
}

const std::string& struct_val::memberName(std::uint32_t i) const { return nameOfIndex(getMember(i).nameIndex()); }

// Compares text member by member, so an unnamed member (index -1) met before a match raises from
// memberName instead of being skipped.
bool struct_val::hasMember(std::string_view name) const {
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    if (memberName(i) == name) return true;
  }
  return false;
}

const_ref_val struct_val::findMember(std::string_view name) const {
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    if (memberName(i) == name) return memberRef(i);
  }
  throw rex::structNoIdentifierByThatNameException(std::string(name));
}

// Compares indices without reading any text, so a hit works even when the identifier list is gone.
// The list is consulted only to put the name into the error.
ref_val struct_val::memberByNameIndex(std::int32_t k) {
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    if (struct_member(descriptor(i)).nameIndex() == k) return memberRef(i);
  }
  const IdentifierList* list = identifiers();
  // The cast turns a negative k into a huge number, so -1 fails this test and gets the general
  // error below.
  if (list != nullptr && static_cast<std::uint32_t>(k) < list->count()) {
    throw rex::structNoIdentifierByThatNameException(list->text(static_cast<std::uint32_t>(k)));
  }
  throw rex::unknownRuntimeErrorException("Struct has no member of the specified name");
}

// Reads the descriptors only, so unlike the lookups by text it neither needs the identifier list
// nor raises on index -1.
bool struct_val::hasUnnamedMember() const {
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    if (struct_member(descriptor(i)).nameIndex() == -1) return true;
  }
  return false;
}

const_ref_val struct_val::requireMember(std::string_view name) const {
  if (!hasMember(name)) throw rex::structNoIdentifierByThatNameException(std::string(name));
  return findMember(name);
}

// Accepts a Pose member only; a list of six numbers is refused here and belongs to getVector6.
math::Vector6d struct_val::getPose(std::string_view name) const {
  const const_ref_val member = requireMember(name);
  if (member.kind != ValueKind::Pose) throw rex::typeNotPoseException("Struct");
  return math::Vector6d(readPose(member.data));
}

// Takes six numbers from either a list or a matrix of one row; other kinds raise, a Pose included.
math::Vector6d struct_val::getVector6(std::string_view name) const {
  const const_ref_val member = requireMember(name);
  math::Vector6d v;
  if (member.kind == ValueKind::List) {
    const list_val list = list_val::of(member);
    if (list.elementType() < RUNTIME_VARIABLE_TYPE_NUM) throw rex::typeNotListNumberException(list.elementTypeName());
    if (list.length() != 6) throw rex::typeNotListSizeException(6);
    for (std::uint32_t i = 0; i < 6; ++i) {
      const const_ref_val element = list.at(i);
      // The list's element type is only checked against a lower bound above, so each element's
      // kind is tested before its words are read as a number.
      if (element.kind != ValueKind::Number) throw rex::typeMismatchException("Int or Float", getTypeName(element));
      v[i] = numberAsDouble(element.data);
    }
    return v;
  }
  if (member.kind == ValueKind::Matrix) {
    const matrix_val matrix = matrix_val::of(member);
    // Rows are checked before the count: a 2 x 3 matrix also has six elements but is refused for
    // its shape.
    if (matrix.rows() != 1) throw rex::typeNotMatrixRowSizeException(matrix.dimensionText(), 1);
    if (matrix.elementCount() != 6) throw rex::typeNotListSizeException(6);
    for (std::uint32_t i = 0; i < 6; ++i) v[i] = numberAsDouble(matrix.numberAt(i));
    return v;
  }
  throw rex::typeNotListException("Struct");
}

std::string struct_val::getString(std::string_view name) const {
  const const_ref_val member = requireMember(name);
  if (member.kind != ValueKind::String) throw rex::typeMismatchException("string", getTypeName(member));
  return string_val::of(member).toStdString();
}

std::ostream& struct_val::print(std::ostream& out) const {
  out << "struct(";
  if (storageSize() == 0) {
    out << "uninitialized";
  } else {
    for (std::uint32_t i = 0; i < memberCount(); ++i) {
      if (i > 0) out << ", ";
      // Following offset 0 would read the struct's own header as the member's value, so printing
      // stops at the first member without a place.
      if (struct_member(descriptor(i)).offset() == 0) {
        out << "zero offset";
        break;
      }
      const std::string& name = memberName(i);
      if (!name.empty()) out << name << '=';
      const const_ref_val member = memberRef(i);
      if (member.kind == ValueKind::String) {
        out << '"' << string_val::of(member).view() << '"';
      } else {
        printValue(member, out);
      }
    }
  }
  out << ')';
  out.flush();
  return out;
}

std::ostream& struct_val::printHeader(std::ostream& out) const {
  out << "< Struct header, nElements: " << memberCount() << " storageSize: " << storageSize() << "\n";
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    const struct_member m(descriptor(i));
    // The index is shown unsigned, so an unnamed member appears as 4294967295.
    out << "\tid: " << static_cast<std::uint32_t>(m.nameIndex()) << " offset: " << m.offset() << "\n";
  }
  out << ">\n";
  return out;
}

// Expects a finished struct: unlike print, it follows each member's offset without testing it for
// 0. A nested struct prints its own lines and total one level deeper, and counts here once with
// its full size.
std::ostream& struct_val::printLayout(std::ostream& out, unsigned depth) const {
  writeTabs(out, depth);
  out << storageSize() << " : ";
  print(out);
  out << "\n";
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < memberCount(); ++i) {
    const const_ref_val member = memberRef(i);
    const std::uint32_t size = getStorageSize(member);
    sum += size;
    if (member.kind == ValueKind::Struct) {
      struct_val::of(member).printLayout(out, depth + 1);
    } else {
      writeTabs(out, depth + 1);
      out << size << " : ";
      printValue(member, out);
      out << "\n";
    }
  }
  if (depth > 0) writeTabs(out, depth);
  // Header bytes: three words of 4 bytes, and as many again for each descriptor. Two members give
  // 12 * 2 + 12 = 36, which is word 9, where init places member 0. With no gaps between members,
  // the computed total equals the stored size.
  const std::uint64_t header = 12ull * memberCount() + 12ull;
  out << " Computed total: " << sum << " + " << header << " = " << sum + header << " ?= " << storageSize() << "\n";
  return out;
}

}  // namespace runtime
