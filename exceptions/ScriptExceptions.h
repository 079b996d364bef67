#pragma once
// Every script error class, one per row of ExceptionCatalogue.h:
//   compile_exception::<name>(line, column, arguments...)
//   runtime_exception::<name>(arguments...)
// Each derives directly from runtime::RuntimeException, adds no field and has
// one constructor, which builds the payload and the message from its row.
// The classes are not final: other components derive their own errors from
// some of them.

#include <cstdint>
#include <string>

#include "exceptions/ExceptionCatalogue.h"
#include "exceptions/RuntimeException.h"

// Preprocessor helpers shared with ScriptExceptions.cpp and the tests.
// Distinct paste macros per use keep nested expansions independent.
#define VKX_PASTE_MAP(a, b) VKX_PASTE_MAP_(a, b)
#define VKX_PASTE_MAP_(a, b) a##b
#define VKX_PASTE_NS(a, b) VKX_PASTE_NS_(a, b)
#define VKX_PASTE_NS_(a, b) a##b
#define VKX_PASTE_KIND(a, b) VKX_PASTE_KIND_(a, b)
#define VKX_PASTE_KIND_(a, b) a##b

// VKX_MAP(M, (K, n), (K, n)...) -> M(K, n), M(K, n)...  (at most 4 entries)
#define VKX_COUNT(...) VKX_COUNT_(__VA_ARGS__, 4, 3, 2, 1, 0)
#define VKX_COUNT_(_1, _2, _3, _4, N, ...) N
#define VKX_MAP(M, ...) __VA_OPT__(VKX_PASTE_MAP(VKX_MAP_, VKX_COUNT(__VA_ARGS__))(M, __VA_ARGS__))
#define VKX_MAP_1(M, a) M a
#define VKX_MAP_2(M, a, b) M a, M b
#define VKX_MAP_3(M, a, b, c) M a, M b, M c
#define VKX_MAP_4(M, a, b, c, d) M a, M b, M c, M d

// Constructor parameter of one argument.
#define VKX_PARAM(kind, name) VKX_PASTE_KIND(VKX_PARAM_, kind)(name)
#define VKX_PARAM_TEXT(name) const std::string& name
#define VKX_PARAM_INT(name) std::int32_t name
#define VKX_PARAM_DOUBLE(name) double name
#define VKX_PARAM_FLOAT(name) float name

// Constructor parameter list by namespace.
#define VKX_PARAMS(ns, ...) VKX_PASTE_NS(VKX_PARAMS_, ns)(__VA_ARGS__)
#define VKX_PARAMS_compile_exception(...) \
  std::int32_t line, std::int32_t column __VA_OPT__(, VKX_MAP(VKX_PARAM, __VA_ARGS__))
#define VKX_PARAMS_runtime_exception(...) VKX_MAP(VKX_PARAM, __VA_ARGS__)

#define VKX_DECLARE_SCRIPT_EXCEPTION(ns, Class, identifier, messageTemplate, ...) \
  namespace ns {                                                                  \
  class Class : public ::runtime::RuntimeException {                              \
   public:                                                                        \
    explicit Class(VKX_PARAMS(ns, __VA_ARGS__));                                  \
  };                                                                              \
  }

VK_SCRIPT_EXCEPTION_CATALOGUE(VKX_DECLARE_SCRIPT_EXCEPTION)
