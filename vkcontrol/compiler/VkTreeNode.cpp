#include "vkcontrol/compiler/VkTreeNode.h"

#include <ostream>
#include <utility>

namespace compiler {

VkTreeNode::~VkTreeNode() {
  // Detach the subtree into a work list and release nodes one by one, each
  // after its children were moved out, so no destructor call nests.
  std::vector<std::unique_ptr<VkTreeNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<VkTreeNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.push_back(std::move(*it));
    }
    node->children.clear();
  }
}

const char* ruleName(std::uint32_t ruleId) {
#define VK_RULE_NAME(name, id) \
  case id:                     \
    return #name;
  switch (ruleId) {
    VK_PROGRAM_RULES(VK_RULE_NAME)
    default:
      return "undefined_node_rule";
  }
#undef VK_RULE_NAME
}

std::string nodeText(const std::unique_ptr<VkTreeNode>& node) { return node->text(); }

bool nodeTextIsTrue(const std::unique_ptr<VkTreeNode>& node) { return node->text() == "True"; }

std::ostream& operator<<(std::ostream& out, const VkTreeNode& node) {
  const TreeNodeData& d = node.data();
  out << "<" << "rulesId: " << ruleName(d.ruleId) << ">\n";
  out << "  <" << "content: " << d.text << ">\n";
  out << "  <" << "script_position: L" << static_cast<std::uint32_t>(d.line) << ":C"
      << static_cast<std::uint32_t>(d.column) << ">\n";
  out << "<\\" << d.ruleId << ">\n";
  return out;
}

void VkTreeNode::print(std::ostream& out, int depth) const {
  std::vector<std::pair<const VkTreeNode*, int>> pending{{this, depth}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    for (int i = 0; i < level; ++i) out << ((i % 2 == 0) ? '|' : ' ');
    const TreeNodeData& d = node->data_;
    out << "<" << "rulesId: " << ruleName(d.ruleId) << " content: " << d.text
        << " script_position: L" << static_cast<std::uint32_t>(d.line) << ":C"
        << static_cast<std::uint32_t>(d.column) << ">\n";
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      if (*it) pending.emplace_back(it->get(), level + 1);
    }
  }
}

}  // namespace compiler
