/*
 * Lays out a tree of nodes over a screen and draws it. The free render() runs three passes whose
 * order matters: requirements rise from the leaves, boxes come down from the screen's box, and
 * drawing reads the boxes stored by the pass before. The clip area can only shrink on the way
 * down, because containers intersect their own box with the one they receive. The stacking
 * direction is settled earlier, while the tree is being built, as a separator needs it to choose
 * its glyph.
 */
#include "armconsole/tui/Elements.h"

#include <algorithm>
#include <string>
#include <utility>

#include "armconsole/tui/Glyphs.h"

namespace tui {

Node::Node(std::vector<std::shared_ptr<Node>> children) : children_(std::move(children)) {
  // A null child draws nothing; dropping it here keeps every pass simple.
  children_.erase(std::remove(children_.begin(), children_.end(), nullptr), children_.end());
}

Node::~Node() = default;

void Node::computeRequirement() {
  for (auto& child : children_) child->computeRequirement();
  // The first child speaks for the whole node, which suits wrappers around a single element.
  // Without children the node asks for no space and does not grow.
  requirement_ = children_.empty() ? Requirement{} : children_.front()->requirement();
}

void Node::setBox(const Box& box) {
  box_ = box;
  for (auto& child : children_) child->setBox(box);
}

void Node::render(Screen& screen, const Box& clip) {
  const Box inner = Box::intersection(clip, box_);
  for (auto& child : children_) child->render(screen, inner);
}

// Passing the axis through means a separator wrapped in a colour or a size still learns which way
// its container stacks.
void Node::setContainerAxis(Axis axis) {
  for (auto& child : children_) child->setContainerAxis(axis);
}

namespace {

class Text : public Node {
 public:
  explicit Text(std::string_view text) : glyphs_(splitGlyphs(text)) {}

  void computeRequirement() override {
    requirement_ = Requirement{static_cast<int>(glyphs_.size()), 1, false, false};
  }

  void render(Screen& screen, const Box& clip) override {
    const int y = box_.y_min;
    if (box_.height() == 0 || y < clip.y_min || y > clip.y_max) return;
    const int last = std::min(box_.x_max, clip.x_max);
    // Each glyph takes one column, counted from the box's left edge even when that edge is
    // clipped. With the box starting at 5 and the clip at 7, glyphs 0 and 1 are skipped and glyph
    // 2 lands in column 7.
    for (size_t i = 0; i < glyphs_.size(); ++i) {
      const int x = box_.x_min + static_cast<int>(i);
      if (x > last) break;
      if (x < clip.x_min) continue;
      screen.at(x, y).glyph = glyphs_[i];
    }
  }

  void setContainerAxis(Axis) override {}

 private:
  std::vector<std::string> glyphs_;
};

class Separator : public Node {
 public:
  void computeRequirement() override { requirement_ = Requirement{1, 1, false, false}; }

  void render(Screen& screen, const Box& clip) override {
    const Box area = Box::intersection(clip, box_);
    const char* glyph = axis_ == Axis::Horizontal ? "│" : "─";
    // The whole box is filled, not one cell: the container makes it one cell long on its own axis
    // but full size across, so the line spans the container.
    for (int y = area.y_min; y <= area.y_max; ++y)
      for (int x = area.x_min; x <= area.x_max; ++x) screen.at(x, y).glyph = glyph;
  }

  void setContainerAxis(Axis axis) override { axis_ = axis; }

 private:
  Axis axis_ = Axis::Vertical;
};

class Filler : public Node {
 public:
  // Flexible both ways because a filler is not told its direction; the container reads only the
  // flag of its own axis.
  void computeRequirement() override { requirement_ = Requirement{0, 0, true, true}; }
  void render(Screen&, const Box&) override {}
  void setContainerAxis(Axis) override {}
};

class Stack : public Node {
 public:
  Stack(Elements children, Axis axis) : Node(std::move(children)), axis_(axis) {
    // The base constructor has already dropped null children, so this loop and the later passes
    // can dereference every child.
    for (auto& child : children_) child->setContainerAxis(axis_);
  }

  void computeRequirement() override {
    requirement_ = Requirement{};
    for (auto& child : children_) {
      child->computeRequirement();
      const Requirement& r = child->requirement();
      if (axis_ == Axis::Horizontal) {
        requirement_.min_x += r.min_x;
        requirement_.min_y = std::max(requirement_.min_y, r.min_y);
        requirement_.flex_x = requirement_.flex_x || r.flex_x;
      } else {
        requirement_.min_y += r.min_y;
        requirement_.min_x = std::max(requirement_.min_x, r.min_x);
        requirement_.flex_y = requirement_.flex_y || r.flex_y;
      }
    }
  }

  void setBox(const Box& box) override {
    box_ = box;
    const bool horizontal = axis_ == Axis::Horizontal;
    const int available = horizontal ? box.width() : box.height();
    int needed = 0;
    int flexible = 0;
    for (auto& child : children_) {
      const Requirement& r = child->requirement();
      needed += horizontal ? r.min_x : r.min_y;
      if (horizontal ? r.flex_x : r.flex_y) ++flexible;
    }
    // When space is short, extra is 0 and the children keep their minimums, running past the end
    // of the box, where clipping cuts them off.
    const int extra = available > needed && flexible > 0 ? available - needed : 0;
    const int share = flexible > 0 ? extra / flexible : 0;
    const int remainder = flexible > 0 ? extra % flexible : 0;
    int cursor = horizontal ? box.x_min : box.y_min;
    int flexIndex = 0;
    for (auto& child : children_) {
      const Requirement& r = child->requirement();
      int length = horizontal ? r.min_x : r.min_y;
      if (horizontal ? r.flex_x : r.flex_y) {
        // The last children absorb the remainder. With 20 cells, minimums totalling 10 and three
        // flexible children, extra is 10, share 3 and remainder 1, so they grow by 3, 3 and 4 and
        // the box is filled exactly.
        length += share + (flexIndex >= flexible - remainder ? 1 : 0);
        ++flexIndex;
      }
      Box b = box;
      if (horizontal) {
        b.x_min = cursor;
        // Box edges are inclusive, hence the -1. A child of length 0 gets an end one below its
        // start, which drawing loops treat as empty.
        b.x_max = cursor + length - 1;
      } else {
        b.y_min = cursor;
        b.y_max = cursor + length - 1;
      }
      child->setBox(b);
      cursor += length;
    }
  }

  // A box placed inside another box keeps its own direction for its children.
  void setContainerAxis(Axis) override {}

 private:
  Axis axis_;
};

class Border : public Node {
 public:
  Border(Element child, bool blank) : Node(Elements{std::move(child)}), blank_(blank) {}

  void computeRequirement() override {
    // The child's flex flags carry over, so a frame around growing content grows with it; only the
    // two edge cells per axis are added.
    Node::computeRequirement();
    requirement_.min_x += 2;
    requirement_.min_y += 2;
  }

  void setBox(const Box& box) override {
    box_ = box;
    const Box inner{box.x_min + 1, box.x_max - 1, box.y_min + 1, box.y_max - 1};
    for (auto& child : children_) child->setBox(inner);
  }

  void render(Screen& screen, const Box& clip) override {
    const Box area = Box::intersection(clip, box_);
    // Edges are computed from the full box and tested against the clipped area. A frame that is
    // cut off on the right therefore loses its right side instead of having it redrawn at the clip
    // edge.
    auto put = [&](int x, int y, const char* glyph) {
      if (area.contains(x, y)) screen.at(x, y).glyph = glyph;
    };
    const char* h = blank_ ? " " : "─";
    const char* v = blank_ ? " " : "│";
    for (int x = box_.x_min + 1; x < box_.x_max; ++x) {
      put(x, box_.y_min, h);
      put(x, box_.y_max, h);
    }
    for (int y = box_.y_min + 1; y < box_.y_max; ++y) {
      put(box_.x_min, y, v);
      put(box_.x_max, y, v);
    }
    put(box_.x_min, box_.y_min, blank_ ? " " : "╭");
    put(box_.x_max, box_.y_min, blank_ ? " " : "╮");
    put(box_.x_min, box_.y_max, blank_ ? " " : "╰");
    put(box_.x_max, box_.y_max, blank_ ? " " : "╯");
    // Content is clipped to the inside of the frame, so a child too large for it cannot overwrite
    // the edges just drawn.
    const Box inner = Box::intersection(
        area, Box{box_.x_min + 1, box_.x_max - 1, box_.y_min + 1, box_.y_max - 1});
    for (auto& child : children_) child->render(screen, inner);
  }

  // The frame is the element that sits in the container, not its content.
  void setContainerAxis(Axis) override {}

 private:
  bool blank_;
};

class Colour : public Node {
 public:
  Colour(Element child, Color color, bool background)
      : Node(Elements{std::move(child)}), color_(color), background_(background) {}

  void render(Screen& screen, const Box& clip) override {
    const Box area = Box::intersection(clip, box_);
    for (int y = area.y_min; y <= area.y_max; ++y) {
      for (int x = area.x_min; x <= area.x_max; ++x) {
        Cell& cell = screen.at(x, y);
        (background_ ? cell.background : cell.foreground) = color_;
      }
    }
    // The content draws after the fill, so an inner colour replaces an outer one: blue text inside
    // a red element ends up blue. The fill leaves glyphs and the other colour layer alone.
    Node::render(screen, clip);
  }

 private:
  Color color_;
  bool background_;
};

class Size : public Node {
 public:
  // A negative size is treated as 0.
  Size(Element child, WidthOrHeight direction, int value)
      : Node(Elements{std::move(child)}), direction_(direction), value_(std::max(value, 0)) {}

  void computeRequirement() override {
    Node::computeRequirement();
    if (direction_ == WIDTH) {
      requirement_.min_x = value_;
      // Clearing the flag stops the container from handing out spare cells here; the other axis
      // keeps the child's own requirement.
      requirement_.flex_x = false;
    } else {
      requirement_.min_y = value_;
      requirement_.flex_y = false;
    }
  }

  // The content keeps exactly the fixed size, whatever box the container
  // offers: a smaller box clips it, a larger one leaves the rest empty.
  void setBox(const Box& box) override {
    Box b = box;
    if (direction_ == WIDTH) {
      b.x_max = b.x_min + value_ - 1;
    } else {
      b.y_max = b.y_min + value_ - 1;
    }
    // The shortened box is stored for this node and its content, so the order of decorators shows.
    // In a vbox, a background applied before a width of 10 fills 10 cells, while one applied after
    // it fills the whole row.
    Node::setBox(b);
  }

 private:
  WidthOrHeight direction_;
  int value_;
};

}  // namespace

Element operator|(Element element, const Decorator& decorator) { return decorator(std::move(element)); }

Element& operator|=(Element& element, const Decorator& decorator) {
  element = decorator(std::move(element));
  return element;
}

Decorator operator|(Decorator first, Decorator second) {
  // The left decorator runs first and so becomes the inner node. Both are held by value, so the
  // chain can outlive its operands.
  return [first = std::move(first), second = std::move(second)](Element e) { return second(first(std::move(e))); };
}

Element text(std::string_view s) { return std::make_shared<Text>(s); }
Element separator() { return std::make_shared<Separator>(); }
Element filler() { return std::make_shared<Filler>(); }
Element hbox(Elements children) { return std::make_shared<Stack>(std::move(children), Axis::Horizontal); }
Element vbox(Elements children) { return std::make_shared<Stack>(std::move(children), Axis::Vertical); }
// An odd leftover cell goes to the right: content 4 wide in 9 columns has 2 empty cells before it
// and 3 after.
Element hcenter(Element child) { return hbox({filler(), std::move(child), filler()}); }
Element vcenter(Element child) { return vbox({filler(), std::move(child), filler()}); }
// The outer hbox gives the vbox its full height, which the inner fillers need in order to centre
// vertically.
Element center(Element child) { return hcenter(vcenter(std::move(child))); }
Element border(Element child) { return std::make_shared<Border>(std::move(child), false); }
Element borderEmpty(Element child) { return std::make_shared<Border>(std::move(child), true); }

Element color(Color foreground, Element child) {
  return std::make_shared<Colour>(std::move(child), foreground, false);
}
Decorator color(Color foreground) {
  return [foreground](Element e) { return color(foreground, std::move(e)); };
}
Element bgcolor(Color background, Element child) {
  return std::make_shared<Colour>(std::move(child), background, true);
}
Decorator bgcolor(Color background) {
  return [background](Element e) { return bgcolor(background, std::move(e)); };
}

Decorator size(WidthOrHeight direction, Constraint, int value) {
  return [direction, value](Element e) -> Element { return std::make_shared<Size>(std::move(e), direction, value); };
}

void render(Screen& screen, const Element& element) {
  // An empty element leaves the screen as it was.
  if (!element) return;
  element->computeRequirement();
  // The root gets the whole screen whatever its requirement says.
  element->setBox(screen.box());
  element->render(screen, screen.box());
}

}  // namespace tui
