#pragma once
// Helpers shared by the two halves of the syntax-tree builder. A child that
// the parser always makes but the tree lacks is a fault of the front end:
// std::runtime_error with the builder's name, never a read past the children.

#include <memory>
#include <stdexcept>

#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace compiler::astbuild {

// The builder recurses once per nesting level of the script (brackets,
// arguments, bodies). A function on that path keeps off its frame the locals
// of the work that does not recurse: such work lives in functions marked
// VK_OFF_RECURSIVE_PATH, which are never inlined into their callers, and
// failures are raised by the out-of-line frontEndFault.
#define VK_OFF_RECURSIVE_PATH __attribute__((noinline))

// std::runtime_error with the builder's name.
[[noreturn]] VK_OFF_RECURSIVE_PATH __attribute__((cold)) inline void frontEndFault(const char* builder) {
  throw std::runtime_error(builder);
}

inline ScriptPosition positionOf(const VkTreeNode& node) {
  return ScriptPosition{node.data().line, node.data().column, node.data().statementId};
}

inline const VkTreeNode& checked(const std::unique_ptr<VkTreeNode>& node, const char* builder) {
  if (!node) frontEndFault(builder);
  return *node;
}

inline const VkTreeNode& childAt(const VkTreeNode& node, std::size_t i, const char* builder) {
  if (i >= node.children.size()) frontEndFault(builder);
  return checked(node.children[i], builder);
}

}  // namespace compiler::astbuild
