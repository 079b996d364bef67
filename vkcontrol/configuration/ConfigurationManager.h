#pragma once
// ConfigurationManager: the process-wide owner of the one Configuration.
//
// Its creation (the first SingletonHolder<ConfigurationManager>::getInstance())
// finds the configuration folder and loads "vkcontrol.conf", the joint-state
// files and the joint files, and remembers whether that succeeded. The
// programs that drive the arm exit with code 1 when isLoaded() is false.
//
// The folder is, first match wins: the explicit folder argument of
// loadConfiguration; the command-line option -u / --dot-vkcontrol; the
// environment variable VKCONTROL_CONFDIR (also when set to an empty text);
// "$HOME/.vkcontrol" (an unset HOME gives an empty folder, which fails).
// Folder texts are used unchanged.

#include <string>

#include "utility/SingletonHolder.h"
#include "vkcontrol/configuration/Configuration.h"

class ConfigurationManager : public utility::SingletonHolder<ConfigurationManager> {
 public:
  // Loads at once (see loadConfiguration with two empty texts).
  ConfigurationManager();
  ~ConfigurationManager() override;

  bool isLoaded() const { return loaded_; }
  // Throws std::runtime_error "Configuration was not loadable!" after a
  // failed load.
  Configuration& getConfiguration();

  // Resets the configuration to its defaults, chooses the folder (an empty
  // confFolder means: option, environment, home) and loads the main file
  // (confFile when not empty, else "<folder>/vkcontrol.conf"). False, with
  // the reason logged, when the folder is empty or the load throws a
  // std::runtime_error.
  bool loadConfiguration(const std::string& confFile, const std::string& confFolder);

 private:
  Configuration configuration_;
  bool loaded_ = false;
};
