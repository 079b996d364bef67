#pragma once
// Helpers shared by the two halves of the syntax-tree builder. A child that
// the parser always makes but the tree lacks is a fault of the front end:
// std::runtime_error with the builder's name, never a read past the children.

#include <memory>
#include <stdexcept>

#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace compiler::astbuild {

inline ScriptPosition positionOf(const VkTreeNode& node) {
  return ScriptPosition{node.data().line, node.data().column, node.data().statementId};
}

inline const VkTreeNode& checked(const std::unique_ptr<VkTreeNode>& node, const char* builder) {
  if (!node) throw std::runtime_error(builder);
  return *node;
}

inline const VkTreeNode& childAt(const VkTreeNode& node, std::size_t i, const char* builder) {
  if (i >= node.children.size()) throw std::runtime_error(builder);
  return checked(node.children[i], builder);
}

}  // namespace compiler::astbuild
