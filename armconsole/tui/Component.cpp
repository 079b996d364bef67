/*
 * Turns plain functions into components: one kind draws whatever its function returns, the other
 * puts an event handler in front of an inner component. When handlers are nested, an event travels
 * from the outermost inward until one of them returns true.
 */
#include "armconsole/tui/Component.h"

#include <utility>

namespace tui {

ComponentBase::~ComponentBase() = default;

namespace {

class RendererComponent : public ComponentBase {
 public:
  explicit RendererComponent(std::function<Element()> render) : render_(std::move(render)) {}
  Element render() override { return render_ ? render_() : vbox({}); }
  bool onEvent(const Event&) override { return false; }

 private:
  std::function<Element()> render_;
};

class CatchEventComponent : public ComponentBase {
 public:
  CatchEventComponent(Component inner, std::function<bool(const Event&)> onEvent)
      : inner_(std::move(inner)), onEvent_(std::move(onEvent)) {}
  Element render() override { return inner_ ? inner_->render() : vbox({}); }
  bool onEvent(const Event& event) override {
    // An empty handler counts as one that uses nothing, since calling an empty std::function would
    // throw.
    if (onEvent_ && onEvent_(event)) return true;
    return inner_ ? inner_->onEvent(event) : false;
  }

 private:
  Component inner_;
  std::function<bool(const Event&)> onEvent_;
};

}  // namespace

Component Renderer(std::function<Element()> render) { return std::make_shared<RendererComponent>(std::move(render)); }

Component CatchEvent(Component inner, std::function<bool(const Event&)> onEvent) {
  return std::make_shared<CatchEventComponent>(std::move(inner), std::move(onEvent));
}

}  // namespace tui
