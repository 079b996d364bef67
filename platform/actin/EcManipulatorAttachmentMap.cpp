/*
 * Keeps a forest of manipulators as one map from child index to attachment, so a child has at most
 * one parent. Edges enter through attach, which consults isBelow first, and the walks up and down
 * the forest rely on the absence of loops that this gives. Child lists, roots and the
 * parents-first order are not stored but derived from the map on each call.
 */
#include "platform/actin/EcManipulatorAttachmentMap.h"

#include <set>

bool EcManipulatorAttachmentMap::isBelow(std::int32_t ancestor, std::int32_t object) const {
  // Every attached manipulator has one parent and loops are refused, so the
  // walk ends; the bound guards against a map built by other means.
  std::size_t steps = 0;
  for (auto it = attachments_.find(object); it != attachments_.end() && steps <= attachments_.size();
       it = attachments_.find(it->second.parent), ++steps) {
    if (it->second.parent == ancestor) return true;
  }
  return false;
}

bool EcManipulatorAttachmentMap::attach(std::int32_t child, std::int32_t parent, std::int32_t linkIndex,
                                        const EcCoordinateSystemTransformation& relativeTransform,
                                        const std::string& linkLabel) {
  // -2 is the base link and stays allowed, while -1 means an unknown link.
  if (child < 0 || parent < 0 || child == parent || linkIndex < -2 || linkIndex == -1) return false;
  // With 2 on 1 and 1 on 0, hanging 0 on 2 is refused: the walk up from 2 passes 1 and reaches 0.
  if (isBelow(child, parent)) return false;
  attachments_[child] = Attachment{parent, linkIndex, linkLabel, relativeTransform};
  return true;
}

bool EcManipulatorAttachmentMap::detach(std::int32_t i) { return attachments_.erase(i) != 0; }

bool EcManipulatorAttachmentMap::setRelativeTransform(std::int32_t child, std::int32_t parent,
                                                      std::int32_t linkIndex,
                                                      const EcCoordinateSystemTransformation& relativeTransform) {
  auto it = attachments_.find(child);
  // Parent and link must both match, so a caller with an outdated idea of the attachment cannot
  // move the child.
  if (it == attachments_.end() || it->second.parent != parent || it->second.link != linkIndex) return false;
  it->second.relT = relativeTransform;
  return true;
}

std::optional<EcManipulatorAttachmentMap::Node> EcManipulatorAttachmentMap::node(std::int32_t i) const {
  Node n;
  bool known = false;
  if (auto it = attachments_.find(i); it != attachments_.end()) {
    n.parentIndex = it->second.parent;
    n.parentLinkIndex = it->second.link;
    n.parentLinkLabel = it->second.label;
    n.relativeTransform = it->second.relT;
    known = true;
  }
  for (const auto& [child, a] : attachments_)  // the map is ordered by child index
    if (a.parent == i) n.children.push_back(child);
  // A root has no attachment of its own but is still reported, with parentIndex -1, because it has
  // children.
  if (!known && n.children.empty()) return std::nullopt;
  return n;
}

std::vector<std::int32_t> EcManipulatorAttachmentMap::roots() const {
  // The set lists a root once even when it carries several children, and sorts the result.
  std::set<std::int32_t> roots;
  for (const auto& [child, a] : attachments_)
    if (attachments_.count(a.parent) == 0) roots.insert(a.parent);
  return {roots.begin(), roots.end()};
}

std::vector<std::int32_t> EcManipulatorAttachmentMap::topologicalOrder() const {
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> frontier = roots();
  // Indexing is needed because frontier grows inside the loop, which could invalidate iterators.
  // With 1 and 2 on 0 and 3 on 1, the order becomes 1, 2, 3.
  for (std::size_t k = 0; k < frontier.size(); ++k) {
    for (const auto& [child, a] : attachments_)
      if (a.parent == frontier[k]) {
        order.push_back(child);
        frontier.push_back(child);
      }
  }
  return order;
}
