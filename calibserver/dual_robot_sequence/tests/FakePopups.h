#pragma once
// A pop-up handler for the sequence's tests: records every dialog and
// message, and answers a question (title) with a scripted value as soon as
// it is shown; unscripted questions stay unanswered.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibserver/dual_robot_link/PopupHandler.h"

namespace sequencetest {

class FakePopups : public dualRobot::IPopupHandler {
 public:
  dualRobot::popupDialog* showDialog(const std::string& title, const std::string& text) override {
    shown.push_back("dialog " + title);
    auto d = std::make_unique<dualRobot::popupDialog>(title, text, nextId++);
    auto a = answers.find(title);
    if (a != answers.end()) d->response = a->second;
    dualRobot::popupDialog* raw = d.get();
    open.push_back(std::move(d));
    return raw;
  }
  void showMessage(const std::string& title, const std::string& text) override {
    shown.push_back("message " + title);
    messages.push_back(title + ": " + text);
  }
  void setResponse(int32_t id, int32_t response) override {
    for (auto& d : open) {
      if (d->id == id) d->response = response;
    }
  }
  void removeDialog(dualRobot::popupDialog* dialog) override {
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (it->get() == dialog) {
        open.erase(it);
        ++removed;
        return;
      }
    }
  }
  void clearDialogs() override {
    open.clear();
    ++cleared;
  }

  std::map<std::string, int32_t> answers;
  std::vector<std::string> shown;
  std::vector<std::string> messages;  // "title: text" of every message
  std::vector<std::unique_ptr<dualRobot::popupDialog>> open;
  int removed = 0;
  int cleared = 0;
  int32_t nextId = 0;
};

}  // namespace sequencetest
