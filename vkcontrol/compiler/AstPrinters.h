#pragma once
// Helpers of the syntax-tree printers.

#include <cstddef>
#include <ostream>
#include <string>

#include "vkcontrol/compiler/AstNodes.h"

namespace compiler {

// Closes a JSON object (" }") or list (" ]") when it ends, also while an
// exception passes, so a failing nested printer leaves its brackets closed.
class JsonCloser {
 public:
  JsonCloser(std::ostream& out, bool isList) : out_(out), isList_(isList) {}
  ~JsonCloser() { out_ << (isList_ ? " ]" : " }"); }
  JsonCloser(const JsonCloser&) = delete;
  JsonCloser& operator=(const JsonCloser&) = delete;

 private:
  std::ostream& out_;
  bool isList_;
};

// The JSON member name a node nests under.
std::string toOneOfField(const ast_node* node);

// Nodes in the subtree, the node included.
std::size_t countNodes(const ast_node& node);

}  // namespace compiler
