#pragma once
// The bridge from the kit's loggers into the controller's log: a sink that
// forwards each kit line to utility::log as "[ACTIN][<thread>][<logger>]
// <text>", its factory (serializer token "vkSinkFactory"), and the set-up of
// the kit's logging from the configuration folder.

#include <string>

namespace actin {

// Configures the kit's logging from "actinLogConfig.xml" in the folder when
// the file exists and reads (our own schema; a file in another format falls
// back with a warning), else with the default configuration: the logger
// "default" at trace, writing to the controller's log. Raises
// SceReadException when the folder does not exist; the world model's valid
// flag is not touched.
void configureActinLogging(const std::string& configurationFolder);

}  // namespace actin
