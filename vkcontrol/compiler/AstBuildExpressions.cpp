// The expression half of the syntax-tree builder: operator levels, literals,
// calls with positional and named arguments, struct initializers, lists,
// poses and access chains.

#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/AstBuilderSupport.h"
#include "vkcontrol/compiler/BuiltinNameTable.h"
#include "vkcontrol/compiler/Environment.h"

namespace compiler {

using namespace astbuild;

NameAndPosition ast_build_name(const VkTreeNode& node) {
  if (node.children.empty()) return {std::string(), positionOf(node)};
  const VkTreeNode& first = childAt(node, 0, "ast_build_name");
  if (first.text().size() > MAX_NAME_LENGTH) {
    throw compile_exception::stringLengthTooLongException(first.data().line, first.data().column,
                                                          first.text().substr(0, 20));
  }
  return {first.text(), positionOf(first)};
}

namespace {

using OperandBuilder = std::unique_ptr<ast_node> (*)(const VkTreeNode&, Environment&);
using OperatorBuilder = std::unique_ptr<ast_node> (*)(const VkTreeNode& token);

template <class Node>
std::unique_ptr<ast_node> operatorNode(const VkTreeNode& token, std::int32_t op) {
  auto node = std::make_unique<Node>();
  node->op = op;
  node->position = positionOf(token);
  return node;
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> orOp(const VkTreeNode& token) {
  if (token.text() == "or") return operatorNode<ast_bool_op>(token, ast_op::BINARY_OR);
  throw std::runtime_error("ast_build_or_op");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> andOp(const VkTreeNode& token) {
  if (token.text() == "and") return operatorNode<ast_bool_op>(token, ast_op::BINARY_AND);
  if (token.text() == "xor") return operatorNode<ast_bool_op>(token, ast_op::BINARY_XOR);
  throw std::runtime_error("ast_build_and_op");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> relOp(const VkTreeNode& token) {
  static const struct {
    const char* text;
    std::int32_t op;
  } kOps[] = {{"==", ast_op::CMP_EQ}, {"!=", ast_op::CMP_NE}, {">=", ast_op::CMP_GE},
              {"<=", ast_op::CMP_LE}, {">", ast_op::CMP_GT},  {"<", ast_op::CMP_LT}};
  for (const auto& o : kOps) {
    if (token.text() == o.text) return operatorNode<ast_rel_op>(token, o.op);
  }
  throw std::runtime_error("ast_build_rel_op" + token.text());
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> addOp(const VkTreeNode& token) {
  if (token.text() == "+") return operatorNode<ast_arithmetic_op>(token, ast_op::BINARY_ADD);
  if (token.text() == "-") return operatorNode<ast_arithmetic_op>(token, ast_op::BINARY_SUB);
  throw std::runtime_error("ast_build_add_op");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> mulOp(const VkTreeNode& token) {
  if (token.text() == "*") return operatorNode<ast_arithmetic_op>(token, ast_op::BINARY_MUL);
  if (token.text() == "/") return operatorNode<ast_arithmetic_op>(token, ast_op::BINARY_DIV);
  if (token.text() == "%") return operatorNode<ast_arithmetic_op>(token, ast_op::BINARY_MOD);
  throw std::runtime_error("ast_build_mul_op");
}

// Operand (operator operand)*, folded from the left: each operator node gets
// the result so far as its left and the next operand as its right child.
std::unique_ptr<ast_node> fold(const VkTreeNode& node, Environment& env, OperandBuilder operand,
                               OperatorBuilder makeOperator, const char* name) {
  if (node.children.size() % 2 == 0) frontEndFault(name);
  std::unique_ptr<ast_node> left = operand(childAt(node, 0, name), env);
  for (std::size_t i = 1; i + 1 < node.children.size(); i += 2) {
    std::unique_ptr<ast_node> op = makeOperator(childAt(node, i, name));
    std::unique_ptr<ast_node> right = operand(childAt(node, i + 1, name), env);
    op->addChild(std::move(left));
    op->addChild(std::move(right));
    left = std::move(op);
  }
  return left;
}

std::unique_ptr<ast_node> mulExpr(const VkTreeNode& node, Environment& env) {
  return fold(node, env, &ast_build_factor, &mulOp, "ast_build_mul_op");
}
std::unique_ptr<ast_node> addExpr(const VkTreeNode& node, Environment& env) {
  return fold(node, env, &mulExpr, &addOp, "ast_build_add_op");
}
std::unique_ptr<ast_node> relExpr(const VkTreeNode& node, Environment& env) {
  return fold(node, env, &addExpr, &relOp, "ast_build_rel_op");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> notOp(const VkTreeNode& node) {
  if (node.children.size() != 2) frontEndFault("ast_build_neg_op");
  const VkTreeNode& token = childAt(node, 0, "ast_build_neg_op");
  if (token.text() != "not") frontEndFault("ast_build_neg_op");
  return operatorNode<ast_bool_op>(token, ast_op::UNARY_NOT);
}

std::unique_ptr<ast_node> negExpr(const VkTreeNode& node, Environment& env) {
  if (node.children.size() == 1) return relExpr(childAt(node, 0, "ast_build_neg_op"), env);
  std::unique_ptr<ast_node> op = notOp(node);
  op->addChild(relExpr(childAt(node, 1, "ast_build_neg_op"), env));
  return op;
}

std::unique_ptr<ast_node> andExpr(const VkTreeNode& node, Environment& env) {
  return fold(node, env, &negExpr, &andOp, "ast_build_and_op");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> constantNode(Environment& env, Constant value,
                                                             const ScriptPosition& position) {
  auto node = std::make_unique<ast_constant>();
  node->position = position;
  node->environment = &env;
  node->constantIndex = env.addConstant(std::move(value));
  return node;
}

[[noreturn]] void invalidNumber(const VkTreeNode& token) {
  throw runtime::RuntimeException("invalid_variable_value", "Invalid value of variable", token.data().line,
                                  token.data().column);
}

// Reads the whole text in the classic locale.
template <class T>
bool readNumber(const std::string& text, T& value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> value;
  if (in.fail()) return false;
  return in.peek() == std::char_traits<char>::eof();
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> number(const VkTreeNode& node, Environment& env) {
  const VkTreeNode& literal = childAt(node, 0, "ast_build_number");
  if (literal.ruleId() == rule::realID) {
    const VkTreeNode& token = childAt(literal, 0, "ast_build_number");
    double v = 0;
    if (!readNumber(token.text(), v)) invalidNumber(token);
    return constantNode(env, Constant::ofFloat(v), positionOf(token));
  }
  if (literal.ruleId() == rule::integerID) {
    ScriptPosition position;
    const std::int32_t v = ast_build_integer(literal, &position);
    return constantNode(env, Constant::ofInt(v), position);
  }
  throw std::runtime_error("ast_build_number");
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> stringConstant(const VkTreeNode& node, Environment& env) {
  NameAndPosition text = ast_build_name(node);
  ScriptPosition position = text.position;
  if (!node.children.empty()) position.column -= 1;  // the parser counts string columns one further
  position.interpreterStatementId = 0;
  const std::int32_t index = env.addString(text.text);
  return constantNode(env, Constant::ofString(index, env.strings()), position);
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> signOp(const VkTreeNode& node) {
  const VkTreeNode& sign = childAt(node, 0, "ast_build_unary_expr");
  if (sign.ruleId() != rule::signID) frontEndFault("ast_build_unary_expr");
  const NameAndPosition token = ast_build_name(sign);
  std::int32_t op = 0;
  if (token.text == "+") op = ast_op::UNARY_POSITIVE;
  else if (token.text == "-") op = ast_op::UNARY_NEGATIVE;
  else frontEndFault("ast_build_sign");
  auto result = std::make_unique<ast_arithmetic_op>();
  result->op = op;
  result->position = token.position;
  return result;
}

std::unique_ptr<ast_node> unaryExpr(const VkTreeNode& node, Environment& env) {
  std::unique_ptr<ast_node> result = signOp(node);
  result->addChild(ast_build_factor(childAt(node, 1, "ast_build_unary_expr"), env));
  return result;
}

std::unique_ptr<ast_node> listExpr(const VkTreeNode& node, Environment& env) {
  auto list = std::make_unique<ast_list_expr>();
  list->position = positionOf(node);
  if (!node.children.empty()) {
    list->addChild(ast_build_expression(childAt(node, 0, "ast_build_list_expr"), env));
    if (node.children.size() > 1) {
      for (const auto& e : childAt(node, 1, "ast_build_list_expr").children) {
        list->addChild(ast_build_expression(checked(e, "ast_build_list_expr"), env));
      }
    }
  }
  return list;
}

std::unique_ptr<ast_node> pose(const VkTreeNode& node, Environment& env) {
  // The parser makes a pose only of six coordinates; refuse any other count
  // rather than build a pose code generation cannot lay out.
  if (node.children.size() != 6) frontEndFault("ast_build_pose");
  auto result = std::make_unique<ast_pose>();
  result->position = positionOf(node);
  for (const auto& e : node.children) result->addChild(ast_build_expression(checked(e, "ast_build_pose"), env));
  return result;
}

SymbolTable& globalScope(Environment& env, const char* builder) {
  if (env.globalSymbols() == nullptr) throw std::runtime_error(builder);
  return *env.globalSymbols()->getScope();
}

// The constants of the named arguments' names that have none yet.
VK_OFF_RECURSIVE_PATH void addNamedArgumentConstants(ast_local_fun_call& call, Environment& env) {
  for (std::size_t i = call.namedArgumentNameConstants.size(); i < call.namedArgumentNames.size(); ++i) {
    const std::int32_t index = env.addString(call.namedArgumentNames[i]);
    call.namedArgumentNameConstants.push_back(env.addConstant(Constant::ofString(index, env.strings())));
  }
}

void actualParameters(const VkTreeNode& node, ast_local_fun_call& call, Environment& env) {
  for (const auto& c : node.children) {
    const VkTreeNode& part = checked(c, "ast_build_actual_parameters");
    if (part.ruleId() == rule::expression_listID) {
      for (const auto& e : part.children) {
        call.addChild(ast_build_expression(checked(e, "ast_build_actual_parameters"), env));
      }
    } else if (part.ruleId() == rule::named_parametersID) {
      ast_build_named_parameters(part, call, call.namedArgumentNames, env);
      addNamedArgumentConstants(call, env);
    } else {
      frontEndFault("ast_build_actual_parameters");
    }
  }
}

// The call node of a named function, its builtin recorded as used.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_local_fun_call> localCallNode(const VkTreeNode& nameNode, bool valueWanted,
                                                                       Environment& env) {
  const NameAndPosition name = ast_build_name(nameNode);
  auto call = std::make_unique<ast_local_fun_call>();
  call->name = name.text;
  call->position = name.position;
  call->valueWanted = valueWanted;
  call->isBuiltin = env.builtinIndex().isBuiltin(name.text);
  if (call->isBuiltin) {
    env.builtinIndex().markUsed(name.text);
    globalScope(env, "ast_build_local_fun_call").declareFunction(call->position, name.text, true);
  }
  return call;
}

std::unique_ptr<ast_node> localFunCall(const VkTreeNode& nameNode, const VkTreeNode& node, bool valueWanted,
                                       Environment& env) {
  std::unique_ptr<ast_local_fun_call> call = localCallNode(nameNode, valueWanted, env);
  if (!node.children.empty()) actualParameters(childAt(node, 0, "ast_build_actual_parameters"), *call, env);
  call->argumentCount = static_cast<std::uint32_t>(call->children.size());
  call->positionalArgumentCount =
      call->argumentCount - static_cast<std::uint32_t>(call->namedArgumentNames.size());
  return call;
}

// A method call runs through the dynamic dispatch builtin: record it used.
VK_OFF_RECURSIVE_PATH void useDispatchStub(Environment& env) {
  const std::string stub(builtinNameTable()[BUILTIN_ID_DYNAMIC_DISPATCH_STUB]);
  env.builtinIndex().markUsed(stub);
  globalScope(env, "ast_build_member_fun_call").declareFunction(ScriptPosition{0, 0, 0}, stub, true);
}

[[noreturn]] VK_OFF_RECURSIVE_PATH void namedArgumentsInMethodCall(const ScriptPosition& position) {
  throw compile_exception::rpcNamedVariablesException(position.line, position.column);
}

std::unique_ptr<ast_node> memberFunCall(const VkTreeNode& node, bool valueWanted, Environment& env) {
  useDispatchStub(env);
  auto call = std::make_unique<ast_member_fun_call>();
  call->position = positionOf(node);
  call->valueWanted = valueWanted;
  if (!node.children.empty()) actualParameters(childAt(node, 0, "ast_build_actual_parameters"), *call, env);
  if (!call->namedArgumentNames.empty()) namedArgumentsInMethodCall(call->position);
  call->argumentCount = static_cast<std::uint32_t>(call->children.size());
  call->positionalArgumentCount = call->argumentCount;
  return call;
}

[[noreturn]] VK_OFF_RECURSIVE_PATH void badContinuation(const ScriptPosition& position, const char* text) {
  throw compile_exception::unknownCompileErrorException(position.line, position.column, text);
}

bool isContinuation(const VkTreeNode& node) {
  const std::uint32_t r = node.ruleId();
  return r == rule::dot_operatorID || r == rule::list_indexID || r == rule::matrix_indexID;
}

std::unique_ptr<ast_node> continuation(const VkTreeNode& node, bool valueWanted, Environment& env);

std::unique_ptr<ast_node> listIndex(const VkTreeNode& node, bool valueWanted, Environment& env) {
  auto index = std::make_unique<ast_list_index>();
  index->position = positionOf(node);
  index->addChild(ast_build_expression(childAt(node, 0, "ast_build_list_index"), env));
  if (node.children.size() > 1) {
    const VkTreeNode& next = childAt(node, 1, "ast_build_list_index");
    if (!isContinuation(next)) {
      badContinuation(index->position,
                      "List index expected a dot operator, list index, matrix index or XMLRPC function call");
    }
    index->addChild(continuation(next, valueWanted, env));
  }
  return index;
}

std::unique_ptr<ast_node> matrixIndex(const VkTreeNode& node, Environment& env) {
  auto index = std::make_unique<ast_matrix_index>();
  index->position = positionOf(node);
  index->addChild(ast_build_expression(childAt(node, 0, "ast_build_matrix_index"), env));
  index->addChild(ast_build_expression(childAt(node, 1, "ast_build_matrix_index"), env));
  return index;
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_dot_operator> dotNode(const VkTreeNode& node) {
  auto dot = std::make_unique<ast_dot_operator>();
  const NameAndPosition member = ast_build_name(childAt(node, 0, "ast_build_dot_operator"));
  dot->name = member.text;
  dot->position = member.position;
  return dot;
}

std::unique_ptr<ast_node> dotOperator(const VkTreeNode& node, bool valueWanted, Environment& env) {
  std::unique_ptr<ast_dot_operator> dot = dotNode(node);
  if (node.children.size() > 1) {
    const VkTreeNode& next = childAt(node, 1, "ast_build_dot_operator");
    if (isContinuation(next)) {
      dot->addChild(continuation(next, valueWanted, env));
    } else if (next.ruleId() == rule::fun_callID) {
      dot->isMethodCall = true;
      dot->addChild(ast_build_fun_call(next, valueWanted, env));
    } else {
      badContinuation(positionOf(node),
                      "Dot operator expected another dot operator, list index, matrix index or XMLRPC function call");
    }
  }
  return dot;
}

std::unique_ptr<ast_node> continuation(const VkTreeNode& node, bool valueWanted, Environment& env) {
  switch (node.ruleId()) {
    case rule::dot_operatorID: return dotOperator(node, valueWanted, env);
    case rule::list_indexID: return listIndex(node, valueWanted, env);
    case rule::matrix_indexID: return matrixIndex(node, env);
    default: frontEndFault("ast_build_continuation");
  }
}

}  // namespace

std::int32_t ast_build_integer(const VkTreeNode& node, ScriptPosition* position) {
  const VkTreeNode& token = childAt(node, 0, "ast_build_integer");
  std::int32_t v = 0;
  if (!readNumber(token.text(), v)) invalidNumber(token);
  if (position) *position = positionOf(token);
  return v;
}

std::unique_ptr<ast_node> ast_build_expression(const VkTreeNode& node, Environment& env) {
  // An expression is six operator levels (or, and, not, comparison, sum,
  // product) above its factor; a level without an operator has its one
  // operand as its only child. Those levels are passed in a loop rather than
  // a call each, so a nested expression (parentheses, list elements,
  // arguments) costs two frames per nesting level instead of a dozen.
  static constexpr const char* kLevels[] = {"ast_build_or_op",  "ast_build_and_op", "ast_build_neg_op",
                                            "ast_build_rel_op", "ast_build_add_op", "ast_build_mul_op"};
  const VkTreeNode* n = &node;
  std::size_t level = 0;
  while (level < std::size(kLevels) && n->children.size() == 1) {
    n = &childAt(*n, 0, kLevels[level]);
    ++level;
  }
  switch (level) {
    case 0: return fold(*n, env, &andExpr, &orOp, kLevels[0]);
    case 1: return andExpr(*n, env);
    case 2: return negExpr(*n, env);
    case 3: return relExpr(*n, env);
    case 4: return addExpr(*n, env);
    case 5: return mulExpr(*n, env);
    default: return ast_build_factor(*n, env);
  }
}

namespace {

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> booleanConstant(const VkTreeNode& c, Environment& env) {
  const NameAndPosition token = ast_build_name(c);
  return constantNode(env, Constant::ofBool(token.text == "True"), token.position);
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> noneConstant(const VkTreeNode& c, Environment& env) {
  return constantNode(env, Constant::none(), positionOf(c));
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> identifierNode(const VkTreeNode& c) {
  const NameAndPosition name = ast_build_name(c);
  auto id = std::make_unique<ast_identifier>();
  id->name = name.text;
  id->position = name.position;
  return id;
}

[[noreturn]] VK_OFF_RECURSIVE_PATH void unmatchedFactor(const VkTreeNode& c) {
  const TreeNodeData& d = c.data();
  char where[96];
  if (d.line == 0) {
    std::snprintf(where, sizeof where, "line: %d column: %d interpreterStatementId: %d", d.line, d.column,
                  d.statementId);
  } else {
    std::snprintf(where, sizeof where, "line: %d column: %d", d.line, d.column);
  }
  utility::log(0, "Unmatched type: %u, value: %s, %s", d.ruleId, d.text.c_str(), where);
  throw std::runtime_error("ast_build_factor");
}

}  // namespace

std::unique_ptr<ast_node> ast_build_factor(const VkTreeNode& node, Environment& env) {
  const VkTreeNode& c = childAt(node, 0, "ast_build_factor");
  switch (c.ruleId()) {
    case rule::fun_callID: return ast_build_fun_call(c, true, env);
    case rule::expressionID: return ast_build_expression(c, env);
    case rule::list_exprID: return listExpr(c, env);
    case rule::unary_exprID: return unaryExpr(c, env);
    case rule::numberID: return number(c, env);
    case rule::booleanID: return booleanConstant(c, env);
    case rule::noneID: return noneConstant(c, env);
    case rule::strID: return stringConstant(c, env);
    case rule::poseID: return pose(c, env);
    case rule::identifierID: return identifierNode(c);
    case rule::thread_runID: return ast_build_thread_run(c, true, env);
    case rule::pointer_chainID: return ast_build_pointer_chain(c, true, env);
    case rule::struct_initializerID: return ast_build_struct_initializer(c, env);
    default: unmatchedFactor(c);
  }
}

std::unique_ptr<ast_node> ast_build_fun_call(const VkTreeNode& node, bool valueWanted, Environment& env) {
  const VkTreeNode& first = childAt(node, 0, "ast_build_fun_call");
  const bool hasChain = node.children.back() && node.children.back()->ruleId() == rule::pointer_chainID;
  std::unique_ptr<ast_node> call;
  std::size_t chainIndex = 0;
  if (first.ruleId() == rule::remote_fun_callID) {
    call = memberFunCall(first, valueWanted || hasChain, env);
    chainIndex = 1;
  } else {
    const VkTreeNode& arguments = childAt(node, 1, "ast_build_fun_call");
    if (arguments.ruleId() != rule::local_fun_callID) frontEndFault("ast_build_fun_call");
    call = localFunCall(first, arguments, valueWanted || hasChain, env);
    chainIndex = 2;
  }
  if (hasChain && node.children.size() > chainIndex) {
    call->addChild(ast_build_pointer_chain(childAt(node, chainIndex, "ast_build_fun_call"), valueWanted, env));
  }
  return call;
}

namespace {
// The chain node with its base name, if it has one.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_pointer_chain> chainNode(const VkTreeNode& node, std::size_t& next) {
  auto chain = std::make_unique<ast_pointer_chain>();
  next = 0;
  if (!node.children.empty() && node.children[0] && node.children[0]->ruleId() == rule::identifierID) {
    const NameAndPosition base = ast_build_name(*node.children[0]);
    chain->name = base.text;
    chain->position = base.position;
    next = 1;
  } else {
    chain->position = positionOf(node);
    chain->hasNoBase = true;
  }
  return chain;
}
}  // namespace

std::unique_ptr<ast_node> ast_build_pointer_chain(const VkTreeNode& node, bool valueWanted, Environment& env) {
  std::size_t next = 0;
  std::unique_ptr<ast_pointer_chain> chain = chainNode(node, next);
  if (node.children.size() <= next || !node.children[next] || !isContinuation(*node.children[next])) {
    badContinuation(positionOf(node),
                    "Pointer chain expected another dot operator, list index, matrix index or XMLRPC function call");
  }
  chain->addChild(continuation(*node.children[next], valueWanted, env));
  chain->isDereferenced = node.children.size() > next + 1 && node.children[next + 1] &&
                          node.children[next + 1]->ruleId() == rule::pointer_derefID;
  return chain;
}

void ast_build_named_parameters(const VkTreeNode& node, ast_node& target, std::vector<std::string>& names,
                                Environment& env) {
  for (const auto& c : node.children) {
    const VkTreeNode& item = checked(c, "ast_build_named_parameters");
    const NameAndPosition name = ast_build_name(childAt(item, 0, "ast_build_named_parameters"));
    std::unique_ptr<ast_node> value = ast_build_expression(childAt(item, 1, "ast_build_named_parameters"), env);
    names.push_back(name.text);
    target.addChild(std::move(value));
  }
}

std::unique_ptr<ast_node> ast_build_struct_initializer(const VkTreeNode& node, Environment& env) {
  auto init = std::make_unique<ast_struct_initializer>();
  const NameAndPosition name = ast_build_name(childAt(node, 0, "ast_build_struct_initializer"));
  init->name = name.text;
  init->position = name.position;
  if (node.children.size() > 1) {
    const VkTreeNode& members = childAt(node, 1, "ast_build_struct_initializer");
    if (members.ruleId() != rule::named_parametersID) throw std::runtime_error("ast_build_struct_initializer");
    ast_build_named_parameters(members, *init, init->memberNames, env);
  }
  return init;
}

}  // namespace compiler
