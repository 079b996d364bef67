#include "exceptions/ScriptExceptions.h"

// Argument record of one argument, with its stored placeholder pattern: the
// placeholder with a backslash before each brace and before the colon of a
// typed placeholder.
#define VKX_ARG(kind, name) VKX_PASTE_KIND(VKX_ARG_, kind)(name)
#define VKX_ARG_TEXT(name) ::runtime::detail::CatalogueArgument::ofText(name, "\\{" #name "\\}")
#define VKX_ARG_INT(name) \
  ::runtime::detail::CatalogueArgument::ofInteger(name, "\\{" #name "\\:int\\}")
#define VKX_ARG_DOUBLE(name) \
  ::runtime::detail::CatalogueArgument::ofDouble(name, "\\{" #name "\\:double\\}")
#define VKX_ARG_FLOAT(name) \
  ::runtime::detail::CatalogueArgument::ofDouble(static_cast<double>(name), "\\{" #name "\\:float\\}")

// Compile errors keep their source position; runtime errors have 0, 0.
#define VKX_POSITION(ns) VKX_PASTE_NS(VKX_POSITION_, ns)
#define VKX_POSITION_compile_exception line, column
#define VKX_POSITION_runtime_exception 0, 0

#define VKX_DEFINE_SCRIPT_EXCEPTION(ns, Class, identifier, messageTemplate, ...) \
  ns::Class::Class(VKX_PARAMS(ns, __VA_ARGS__))                                 \
      : ::runtime::RuntimeException(VKX_POSITION(ns), identifier, messageTemplate, \
                                    {VKX_MAP(VKX_ARG, __VA_ARGS__)}) {}

VK_SCRIPT_EXCEPTION_CATALOGUE(VKX_DEFINE_SCRIPT_EXCEPTION)
