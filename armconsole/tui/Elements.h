#pragma once
// Elements: a tree of nodes that describes one frame, laid out into a screen
// in two passes and drawn into its cells.
//
//   1. computeRequirement, children first: each node's minimum width and
//      height and whether it can grow along each axis (flex).
//   2. setBox, parents first: each node gets its box. A horizontal box gives
//      its children their minimum widths, left to right, and shares any width
//      left over equally among its flexible children (a remainder goes to the
//      later ones); every child gets the box's full height. A vertical box
//      does the same along the other axis. A container is flexible along its
//      own axis when a child is, never across it.
//   3. render: each node draws into the cells of its box that lie inside its
//      ancestors' boxes. A child that does not fit keeps its size and is
//      clipped on the right (and at the bottom).
//
//   text(s)              one row; see Glyphs.h for what is shown of s
//   hbox / vbox          children side by side / stacked
//   separator()          "│" inside an hbox, "─" inside a vbox (and alone)
//   filler()             empty, flexible along its container's axis
//   hcenter(x)           hbox(filler, x, filler); vcenter, center likewise
//   border(x)            light lines with arc corners ╭╮╰╯ around x
//   borderEmpty(x)       the same frame drawn blank
//   color(c), bgcolor(c) foreground / background of every cell of the box,
//                        under whatever the content sets itself
//   size(WIDTH or HEIGHT, EQUAL, n)  exactly n cells along that axis
//
// Decorators (functions from element to element) chain with '|':
//   text("fault") | color(Color::Red) | size(WIDTH, EQUAL, 10)

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "armconsole/tui/Color.h"
#include "armconsole/tui/Screen.h"

namespace tui {

struct Requirement {
  int min_x = 0;
  int min_y = 0;
  bool flex_x = false;
  bool flex_y = false;
};

enum class Axis { Horizontal, Vertical };

class Node {
 public:
  Node() = default;
  explicit Node(std::vector<std::shared_ptr<Node>> children);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual void computeRequirement();
  virtual void setBox(const Box& box);
  // Draws into the cells of the box that lie inside clip.
  virtual void render(Screen& screen, const Box& clip);
  // Told by a horizontal or vertical box which way it stacks its children;
  // decorators pass it on to what they decorate.
  virtual void setContainerAxis(Axis axis);

  const Requirement& requirement() const { return requirement_; }
  const Box& box() const { return box_; }

 protected:
  std::vector<std::shared_ptr<Node>> children_;
  Requirement requirement_;
  Box box_;
};

using Element = std::shared_ptr<Node>;
using Elements = std::vector<Element>;
using Decorator = std::function<Element(Element)>;

Element operator|(Element element, const Decorator& decorator);
Element& operator|=(Element& element, const Decorator& decorator);
Decorator operator|(Decorator first, Decorator second);

Element text(std::string_view text);
Element separator();
Element filler();
Element hbox(Elements children);
Element vbox(Elements children);
Element hcenter(Element child);
Element vcenter(Element child);
Element center(Element child);
Element border(Element child);
Element borderEmpty(Element child);

Element color(Color foreground, Element child);
Decorator color(Color foreground);
Element bgcolor(Color background, Element child);
Decorator bgcolor(Color background);

enum WidthOrHeight { WIDTH, HEIGHT };
enum Constraint { EQUAL };
Decorator size(WidthOrHeight direction, Constraint constraint, int value);

// Lays the element out over the whole screen and draws it. The screen is not
// cleared first.
void render(Screen& screen, const Element& element);

}  // namespace tui
