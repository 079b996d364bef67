#pragma once
// Reading and writing kit objects as XML documents of our own format.

#include <string>
#include <string_view>
#include <system_error>

#include "platform/actin/EcLogging.h"

class EcSystemControlExecutive;

namespace EcXmlSerializationUtils {

// Reads a logging configuration whose root element is `token`. On any error
// (unreadable file, malformed XML, another root, an unknown element, a
// missing or repeated name, a level outside 0-6, a token no factory is
// registered under, a logger naming a sink the document does not declare)
// `obj` is left as it was.
std::error_code readFromFile(const std::string& path, EcLoggingConfiguration& obj, const std::string& token);
std::error_code readFromText(std::string_view text, EcLoggingConfiguration& obj, const std::string& token);
// The document form of a configuration, which reads back to an equal one.
std::string toXml(const EcLoggingConfiguration& obj, const std::string& token);

// Writes the whole executive (manipulators and links, attachments, the
// current state, the position controllers) as element `token` carrying
// `version`. A name ending in ".xml.gz" or ".ecz" asks for compression,
// which this build refuses with COMPRESSION_NOT_SUPPORTED, writing nothing.
// The file is replaced through a temporary file; a missing folder is
// FILE_OPEN_ERROR.
std::error_code writeToFile(const std::string& path, const std::string& token, const std::string& version,
                            const EcSystemControlExecutive& obj);
// The document text writeToFile writes; INVALID_CONTENT_ERROR when a name
// holds a control character that XML cannot carry.
std::error_code toXml(const EcSystemControlExecutive& obj, const std::string& token, const std::string& version,
                      std::string& text);

// True for a name that asks for compressed output.
bool isCompressedName(std::string_view path);

}  // namespace EcXmlSerializationUtils
