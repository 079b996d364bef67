#pragma once
// Which manipulator hangs on which link of which other manipulator, with the
// child's base placement relative to that link. Closed loops are refused.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/actin/EcGeometry.h"

class EcManipulatorAttachmentMap {
 public:
  struct Node {
    std::int32_t parentIndex = -1;  // -1 when the manipulator hangs on nothing
    std::int32_t parentLinkIndex = -1;
    std::string parentLinkLabel;
    EcCoordinateSystemTransformation relativeTransform;
    std::vector<std::int32_t> children;  // ascending index order
    bool operator==(const Node&) const = default;
  };

  // Hangs `child` on link `linkIndex` (-2 the base link) of `parent`. False
  // when child equals parent, an index is bad, or the parent already hangs
  // below the child (a closed loop). Re-attaching moves the child.
  bool attach(std::int32_t child, std::int32_t parent, std::int32_t linkIndex,
              const EcCoordinateSystemTransformation& relativeTransform, const std::string& linkLabel = "");
  // False when i is not attached.
  bool detach(std::int32_t i);
  // False unless child hangs on exactly that link of that parent.
  bool setRelativeTransform(std::int32_t child, std::int32_t parent, std::int32_t linkIndex,
                            const EcCoordinateSystemTransformation& relativeTransform);

  // The record of i: its attachment (if any) and its children; none when i
  // is neither attached nor carries anything.
  std::optional<Node> node(std::int32_t i) const;
  bool isAttached(std::int32_t i) const { return attachments_.count(i) != 0; }
  // The manipulator i hangs on, or -1.
  std::int32_t parentOf(std::int32_t i) const {
    const auto it = attachments_.find(i);
    return it == attachments_.end() ? -1 : it->second.parent;
  }
  // Calls f(child, parent, parent link index, relative transform) for every
  // attachment in ascending child order, without allocating.
  template <class F>
  void forEachAttachment(F&& f) const {
    for (const auto& [child, a] : attachments_) f(child, a.parent, a.link, a.relT);
  }
  std::size_t attachmentCount() const { return attachments_.size(); }
  // True when `object` hangs, directly or further down, below `ancestor`.
  bool isBelow(std::int32_t ancestor, std::int32_t object) const;
  // Manipulators that carry others but hang on nothing, ascending.
  std::vector<std::int32_t> roots() const;
  // Every attached manipulator, parents before their children.
  std::vector<std::int32_t> topologicalOrder() const;

  bool operator==(const EcManipulatorAttachmentMap&) const = default;

 private:
  struct Attachment {
    std::int32_t parent;
    std::int32_t link;
    std::string label;
    EcCoordinateSystemTransformation relT;
    bool operator==(const Attachment&) const = default;
  };
  std::map<std::int32_t, Attachment> attachments_;
};
