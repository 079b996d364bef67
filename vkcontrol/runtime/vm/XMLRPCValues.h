#pragma once
// Script values as XML-RPC parameters and XML-RPC results as script values.
//
// To XML-RPC: strings, Bool, Int (int), Float (double), Pose and a Struct of
// exactly six numbers (a struct x, y, z, rx, ry, rz of doubles), List
// (array), any other Struct (struct by member names). Every other kind is
// refused with rpcParameterTypeNotSupportedException.
//
// From XML-RPC: int, boolean, double, string, array (a List, or a Matrix for
// lists of lists), struct (a Pose when it is exactly x..rz of numbers, else a
// Struct whose members are ordered by name), nil (None). dateTime, base64,
// i8 and the rest are refused with rpcReturnTypeNotSupportedException.
//
// The nesting of a result is bounded by the XML-RPC library's own limit
// (64 levels) and its XML size limit, which stay as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <xmlrpc-c/base.hpp>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class IdentifierList;
class ValueStack;

// A result may add struct member names to the program's identifier list
// only while it holds fewer texts than this; a new name beyond raises
// xmlrpcKnownProblemException, so that a server cannot grow the list (which
// keeps every text for the program's life) without bound.
inline constexpr std::uint32_t MAX_IDENTIFIERS_FROM_RESULTS = 10000;

xmlrpc_c::value scriptValueToXmlrpc(const_ref_val value);
// Pushes the script form of an XML-RPC value onto the stack (growing its
// storage first when fewer than 2048 words are free).
void xmlrpcValueToScript(ValueStack& stack, const xmlrpc_c::value& value, IdentifierList& identifiers);

xmlrpc_c::value poseToXmlrpcStruct(const std::array<double, 6>& pose);
bool isXmlrpcPoseStruct(const std::map<std::string, xmlrpc_c::value>& members);
// The six members x, y, z, rx, ry, rz (ints widened).
std::array<double, 6> xmlrpcStructToPose(const std::map<std::string, xmlrpc_c::value>& members);

// Why a server's response must not reach the XML-RPC library's parser, or
// "" when it may. The library (xmlrpc-c 1.33) crashes on a 64-bit integer
// element whose text is not a plain number, so every <i8> element (with
// any namespace prefix) must hold at most 18 digits after optional blanks
// and a sign; a response with a NUL byte (a 16-bit encoding would hide its
// elements from this check) is refused too.
std::string refusedResponseReason(const std::string& responseXml);

// The name xmlrpc-c prints for a value type ("INT", "DATETIME", ...).
std::string xmlrpcTypeName(xmlrpc_c::value::type_t type);

}  // namespace runtime
