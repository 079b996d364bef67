#pragma once
// Components: what the loop draws and hands events to.
//
//   Renderer(fn)            draws fn(); uses no event
//   CatchEvent(inner, fn)   offers each event to fn first; an event that fn
//                           does not use (false) goes on to inner

#include <functional>
#include <memory>

#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Event.h"

namespace tui {

class ComponentBase {
 public:
  virtual ~ComponentBase();
  virtual Element render() = 0;
  // True when the event was used.
  virtual bool onEvent(const Event& event) = 0;
};

using Component = std::shared_ptr<ComponentBase>;

Component Renderer(std::function<Element()> render);
Component CatchEvent(Component inner, std::function<bool(const Event&)> onEvent);

}  // namespace tui
