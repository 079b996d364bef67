/*
 * Picks the configuration folder once at construction, has the Configuration member load the main
 * file from it, and keeps the outcome as a flag. A failed load does not throw from the constructor
 * when the cause is an empty folder or a std::runtime_error; it surfaces later, when
 * getConfiguration tests the flag.
 */
#include "vkcontrol/configuration/ConfigurationManager.h"

#include <cstdlib>
#include <stdexcept>

#include "utility/Log.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/startup/CommandLineOptions.h"

ConfigurationManager::ConfigurationManager() {
  loaded_ = loadConfiguration(std::string(), std::string());
  if (!loaded_) {
    utility::log(0,
                 "ConfigurationManager::%s: Configuration file could not be loaded! Application "
                 "will terminate. \n",
                 "ConfigurationManager");
  }
}

ConfigurationManager::~ConfigurationManager() = default;

Configuration& ConfigurationManager::getConfiguration() {
  if (!loaded_) throw std::runtime_error("Configuration was not loadable!");
  return configuration_;
}

bool ConfigurationManager::loadConfiguration(const std::string& confFile,
                                             const std::string& confFolder) {
  // Comes first so that values from an earlier load cannot survive into this one, even when it
  // fails.
  configuration_.reset();

  const std::string& option = getCommandLineOptions().confFolder;
  std::string folder;
  // An explicit folder wins over the command-line option; the conflict is only logged and loading
  // goes on.
  if (!confFolder.empty()) {
    if (!option.empty()) {
      utility::log(1,
                   "ConfigurationManager::%s : Conflicting options specified for the .vkcontrol "
                   "location!",
                   "loadConfiguration");
    }
    folder = confFolder;
  } else if (!option.empty()) {
    folder = option;
  } else if (std::getenv("VKCONTROL_CONFDIR") != nullptr) {
    folder = utility::getEnvOrDefault("VKCONTROL_CONFDIR", std::string());
  } else if (std::getenv("HOME") != nullptr) {
    folder = utility::getEnvOrDefault("HOME", std::string()) + "/.vkcontrol";
  }
  // An unset HOME leaves the folder empty, which fails below.
  configuration_.setConfigurationFolder(folder);

  if (folder.empty()) {
    utility::log(0, "ConfigurationManager::%s : Empty conf.path, cannot proceed!",
                 "loadConfiguration");
    return false;
  }

  // A given confFile replaces only the path of the main file; the folder must still be non-empty.
  // With folder "/data/arm" and no confFile the path is "/data/arm/vkcontrol.conf".
  const std::string mainFile = confFile.empty() ? folder + "/" + "vkcontrol.conf" : confFile;
  utility::log(2, "ConfigurationManager::%s: Loading vkcontrol.conf from: %s.", "loadConfiguration",
               mainFile.c_str());
  try {
    // Exceptions not derived from std::runtime_error pass through to the caller.
    configuration_.loadMainConfiguration(mainFile);
  } catch (const std::runtime_error& e) {
    utility::log(0, "ConfigurationManager::%s: Exception caught - %s.", "loadConfiguration",
                 e.what());
    return false;
  }
  return true;
}
