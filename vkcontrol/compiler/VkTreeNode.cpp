#include "vkcontrol/compiler/VkTreeNode.h"

#include <new>
#include <typeinfo>
#include <ostream>
#include <utility>

namespace compiler {

namespace {
// Child arrays beyond the inline slots come from the arena as well.
std::unique_ptr<VkTreeNode>* newChildArray(std::uint32_t capacity) {
  void* memory = arena::allocate(capacity * sizeof(std::unique_ptr<VkTreeNode>), arena::Pool::ChildArrays);
  auto* array = static_cast<std::unique_ptr<VkTreeNode>*>(memory);
  for (std::uint32_t i = 0; i < capacity; ++i) new (array + i) std::unique_ptr<VkTreeNode>();
  return array;
}

// The entries are empty (moved out or reset) when the array is freed, so
// their destructors would do nothing.
void freeChildArray(std::unique_ptr<VkTreeNode>* array, std::uint32_t capacity) noexcept {
  if (!array) return;
  arena::release(array, capacity * sizeof(std::unique_ptr<VkTreeNode>));
}
}  // namespace

void ChildList::freeHeap() noexcept { freeChildArray(heap_, capacity_); }

void ChildList::takeFrom(ChildList& other) noexcept {
  if (other.capacity_ != 1) {
    one_.~value_type();
    heap_ = other.heap_;
    capacity_ = other.capacity_;
    new (&other.one_) value_type();
    other.capacity_ = 1;
  } else {
    one_ = std::move(other.one_);
  }
  size_ = other.size_;
  other.size_ = 0;
}

ChildList& ChildList::operator=(ChildList&& other) noexcept {
  if (this != &other) {
    clear();
    if (capacity_ != 1) {
      freeHeap();
      new (&one_) value_type();
      capacity_ = 1;
    }
    takeFrom(other);
  }
  return *this;
}

void ChildList::grow() {
  const std::uint32_t capacity = capacity_ == 1 ? 4 : capacity_ * 2;
  value_type* grown = newChildArray(capacity);
  value_type* old = data();
  for (std::uint32_t i = 0; i < size_; ++i) grown[i] = std::move(old[i]);
  if (capacity_ != 1) {
    freeHeap();
  } else {
    one_.~value_type();
  }
  heap_ = grown;
  capacity_ = capacity;
}

void ChildList::clear() noexcept {
  value_type* d = data();
  for (std::uint32_t i = 0; i < size_; ++i) d[i].reset();
  size_ = 0;
}

// ---- NodeText ---------------------------------------------------------------

const std::string& NodeText::emptyText() noexcept {
  static const std::string empty;
  return empty;
}

void NodeText::assign(std::string_view text) {
  if (text.empty()) {
    if (text_) text_->clear();
    return;
  }
  if (text_) {
    text_->assign(text);
    return;
  }
  void* memory = arena::allocate(sizeof(std::string));
  try {
    text_ = new (memory) std::string(text);
  } catch (...) {
    arena::release(memory, sizeof(std::string));
    throw;
  }
}

void NodeText::assign(std::string&& text) {
  if (text_) {
    *text_ = std::move(text);
    return;
  }
  if (text.empty()) return;
  text_ = new (arena::allocate(sizeof(std::string))) std::string(std::move(text));
}

void NodeText::destroy(std::string* text) noexcept {
  text->~basic_string();
  arena::release(text, sizeof(std::string));
}

std::ostream& operator<<(std::ostream& out, const NodeText& text) { return out << text.str(); }

void VkTreeNode::releaseChildren() noexcept {
  // Detach the subtree into a work list and release nodes one by one, each
  // after its children were taken out, so no destructor call nests. The list
  // holds the owners as plain pointers; every entry is released exactly once.
  std::vector<VkTreeNode*> pending;
  pending.reserve(children.size() + 64);
  for (auto& child : children) {
    if (child) pending.push_back(child.release());
  }
  children.size_ = 0;
  while (!pending.empty()) {
    VkTreeNode* node = pending.back();
    pending.pop_back();
    // Nodes are carved in the order this walk visits them, so the ones a few
    // steps ahead lie a little further on in memory; fetching them now hides
    // the wait for memory. A prefetch of an address past the end is harmless.
    __builtin_prefetch(reinterpret_cast<const char*>(node) + 24 * sizeof(VkTreeNode));
    ChildList& list = node->children;
    ChildList::value_type* d = list.data();
    for (std::uint32_t i = list.size_; i-- > 0;) {
      if (VkTreeNode* child = d[i].get()) pending.push_back(child);
    }
    if (typeid(*node) == typeid(VkTreeNode)) {
      // The common case: a plain node, whose storage is released in place of
      // its destructor. That destructor would only release the text and the
      // child array, and empty the child entries first; skipping it leaves
      // the node's memory unwritten, so the walk only reads the tree.
      if (node->data_.text.text_) NodeText::destroy(node->data_.text.text_);
      if (list.capacity_ != 1) list.freeHeap();
      VkTreeNode::operator delete(node, sizeof(VkTreeNode));
    } else {
      // The entries were taken over above.
      list.size_ = 0;
      if (list.capacity_ == 1) static_cast<void>(list.one_.release());
      delete node;
    }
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
