// The statement half of the syntax-tree builder: the program root, the
// statement dispatch, the scope rules of plain, local, global and shared
// variables, function and thread definitions with their scopes, labels and
// jumps.

#include <stdexcept>
#include <string_view>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/AstBuilderSupport.h"
#include "vkcontrol/compiler/Environment.h"

namespace compiler {

using namespace astbuild;

namespace {

// A label's break property; a label without one breaks before.
constexpr struct {
  // Each row pairs the property text as written in the script with the value that labelStmt stores
  // as breakAction. The comparison is exact, so a spelling in other case is an unknown property.
  std::string_view text;
  std::int32_t action;
} kBreakActions[] = {{"noBreak", 0}, {"breakBefore", 1}, {"breakAfter", 2}};
constexpr std::int32_t DEFAULT_BREAK_ACTION = 1;

// Requires that ast_build_program has installed a scope. Without one this throws the front-end
// fault instead of dereferencing null.
SymbolTable& currentScope(Environment& env) {
  if (env.currentScope == nullptr) throw std::runtime_error("ast_build_statement");
  return *env.currentScope;
}

GlobalSymbolTable& globalSymbols(Environment& env) {
  if (env.globalSymbols() == nullptr) throw std::runtime_error("ast_build_statement");
  return *env.globalSymbols();
}

// Puts the scope that was current back when a definition's body is done,
// also when building it failed, so a failed interpreter statement never
// leaves the environment inside a definition.
class ScopeRestore {
 public:
  // Must be constructed before enterNewScope runs. Built later, it would save the inner scope and
  // put that one back. It restores only the pointer and does not free the scope that was entered.
  explicit ScopeRestore(Environment& env) : env_(env), saved_(env.currentScope) {}
  ~ScopeRestore() { env_.currentScope = saved_; }
  ScopeRestore(const ScopeRestore&) = delete;
  ScopeRestore& operator=(const ScopeRestore&) = delete;

 private:
  Environment& env_;
  SymbolTable* saved_;
};

template <class Node>
std::unique_ptr<Node> at(const VkTreeNode& node) {
  auto result = std::make_unique<Node>();
  result->position = positionOf(node);
  return result;
}

// The keyword token's position, the node's own without one.
template <class Node>
std::unique_ptr<Node> atKeyword(const VkTreeNode& node) {
  auto result = std::make_unique<Node>();
  result->position = node.children.empty() || !node.children[0] ? positionOf(node) : positionOf(*node.children[0]);
  return result;
}

// Builds the children from index `from` on as statements of `target`, in source order. Callers
// pass the index after the keyword, name or condition. An index at or past the end adds nothing,
// which is how an empty body is accepted.
void addStatements(ast_node& target, const VkTreeNode& node, std::size_t from, Environment& env) {
  for (std::size_t i = from; i < node.children.size(); ++i) {
    target.addChild(ast_build_statement(childAt(node, i, "ast_build_statement"), env));
  }
}

// The assigned variable, taken from child 0 of the statement. Its position is used both for the
// declaration errors and for the resulting node.
struct Variable {
  std::string name;
  ScriptPosition position;
};

Variable variableOf(const VkTreeNode& node) {
  NameAndPosition n = ast_build_name(childAt(node, 0, "ast_build_assign_stmt"));
  return {std::move(n.text), n.position};
}

// Callers declare the name first and call this last, so the right-hand side is built with the
// target already in the symbol tables. In "x = x + 1" the x on the right therefore meets the
// declaration made by the same statement.
std::unique_ptr<ast_node> assignment(const VkTreeNode& node, const Variable& v, Environment& env) {
  auto assign = std::make_unique<ast_assign_stmt>();
  assign->name = v.name;
  assign->position = v.position;
  assign->addChild(ast_build_expression(childAt(node, 1, "ast_build_assign_stmt"), env));
  return assign;
}

// Assignment without a scope keyword. A shared name is never redeclared. At depth 0 the variable
// is declared implicitly in the top scope. Inside a definition it becomes a local only if the
// global scope has no variable of that name at this moment, so source order matters: with "x = 1"
// before a function that assigns x, the function gets no x of its own, but with the function first
// it does.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> plainAssign(const VkTreeNode& node, Environment& env) {
  const Variable v = variableOf(node);
  GlobalSymbolTable& globals = globalSymbols(env);
  SymbolTable& scope = currentScope(env);
  if (!globals.isShared(v.name)) {
    if (scope.getDepth() == 0) {
      scope.declareImplicitVariable(v.position, v.name);
    } else if (!globals.getScope()->findVariable(v.name).found()) {
      scope.declareImplicitVariable(v.position, v.name);
    }
  }
  return assignment(node, v, env);
}

// Refuses a name that this same definition has already declared global. The scopes are matched by
// name, against the scope name that globalAssign hands to declareGlobal. At depth 0 there is no
// enclosing definition, so the variable goes to the global table instead.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> localAssign(const VkTreeNode& node, Environment& env) {
  const Variable v = variableOf(node);
  GlobalSymbolTable& globals = globalSymbols(env);
  SymbolTable& scope = currentScope(env);
  if (scope.getDepth() > 0 && globals.declaringScopeOf(v.name) == scope.getName()) {
    throw compile_exception::globalShadowsLocalException(v.position.line, v.position.column, v.name);
  }
  if (scope.getDepth() == 0) globals.declareVariable(v.position, v.name);
  else scope.declareVariable(v.position, v.name);
  return assignment(node, v, env);
}

// All conflicts are checked before declareGlobal, so a refused statement declares nothing. The
// variable and parameter checks apply only inside a definition; at depth 0 a variable of the same
// name that already exists is no conflict.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> globalAssign(const VkTreeNode& node, Environment& env) {
  const Variable v = variableOf(node);
  GlobalSymbolTable& globals = globalSymbols(env);
  SymbolTable& scope = currentScope(env);
  if (globals.isShared(v.name)) {
    throw compile_exception::sharedShadowsGlobalException(v.position.line, v.position.column, v.name);
  }
  if (scope.getDepth() > 0 && scope.hasVariable(v.name)) {
    throw compile_exception::globalShadowsLocalException(v.position.line, v.position.column, v.name);
  }
  if (scope.getDepth() > 0 && scope.hasParameter(v.name)) {
    throw compile_exception::globalShadowsParameterException(v.position.line, v.position.column, v.name);
  }
  globals.declareGlobal(v.position, v.name, scope.getName());
  return assignment(node, v, env);
}

// Used by both shared statements. Unlike in globalAssign, the variable check also runs at depth 0,
// so a name already used as a plain top-level variable cannot become shared afterwards. The
// declaration comes last, after every check has passed.
void declareShared(const Variable& v, Environment& env) {
  GlobalSymbolTable& globals = globalSymbols(env);
  SymbolTable& scope = currentScope(env);
  if (scope.hasVariable(v.name)) {
    throw compile_exception::sharedShadowsLocalException(v.position.line, v.position.column, v.name);
  }
  if (scope.getDepth() > 0 && scope.hasParameter(v.name)) {
    throw compile_exception::sharedShadowsParameterException(v.position.line, v.position.column, v.name);
  }
  if (globals.isGlobalVariable(v.name)) {
    throw compile_exception::sharedShadowsGlobalException(v.position.line, v.position.column, v.name);
  }
  globals.declareShared(v.name, scope.getName());
}

// The name is made shared before the value is built, so a use of it on the right-hand side already
// meets a shared variable.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> sharedAssign(const VkTreeNode& node, Environment& env) {
  const Variable v = variableOf(node);
  declareShared(v, env);
  return assignment(node, v, env);
}

// A declaration without a value: the node carries only name and position and has no children.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> sharedDecl(const VkTreeNode& node, Environment& env) {
  const Variable v = variableOf(node);
  declareShared(v, env);
  auto decl = std::make_unique<ast_decl_stmt>();
  decl->name = v.name;
  decl->position = v.position;
  return decl;
}

// Assignment through a pointer chain. Nothing is declared for the base variable here, in contrast
// to the other assignments. The node takes the position of the target, not of the whole statement.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> assignPointer(const VkTreeNode& node, Environment& env) {
  const VkTreeNode& target = childAt(node, 0, "ast_build_assign_pointer_stmt");
  auto assign = at<ast_assign_pointer_stmt>(target);
  std::unique_ptr<ast_node> chain = ast_build_pointer_chain(target, false, env);
  // The chain's base variable names the statement (and a single-statement
  // program: "set_" and the base).
  assign->name = static_cast<const ast_pointer_chain&>(*chain).name;
  // Moving the chain empties the local pointer, so its name has to be read before this. Child 0 is
  // the target chain and child 1 the value.
  assign->addChild(std::move(chain));
  assign->addChild(ast_build_expression(childAt(node, 1, "ast_build_assign_pointer_stmt"), env));
  return assign;
}

// if / elif / else: each elif becomes an ast_if_stmt that is the only child
// of the else part of the one before. Built in a loop, so any number of
// elifs needs no deeper stack.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> ifStmt(const VkTreeNode& node, Environment& env) {
  // Holds the if and its elifs in source order as separate nodes; they are linked only after the
  // loop.
  std::vector<std::unique_ptr<ast_if_stmt>> chain;
  std::size_t i = 0;
  ScriptPosition position = positionOf(node);
  const std::size_t n = node.children.size();
  for (;;) {
    auto branch = std::make_unique<ast_if_stmt>();
    branch->position = position;
    branch->addChild(ast_build_expression(childAt(node, i++, "ast_build_if_stmt"), env));
    // The then-part ends at the first child that is not a statement, which is an "elif" or "else"
    // token or the end of the node.
    while (i < n && node.children[i] && node.children[i]->ruleId() == rule::statementID) {
      branch->addChild(ast_build_statement(*node.children[i++], env));
    }
    // Index of the first else child. The condition is child 0, so a condition with two statements
    // gives 3. Without an else part it equals the number of children.
    branch->elseStart = static_cast<std::uint32_t>(branch->children.size());
    if (i < n && childAt(node, i, "ast_build_if_stmt").text() == "elif") {
      ++i;
      // An elif has no node of its own, so its branch takes the position of its condition, which
      // the next round then builds from the same index.
      position = positionOf(childAt(node, i, "ast_build_elif"));
      chain.push_back(std::move(branch));
      continue;
    }
    if (i < n) addStatements(*branch, node, i + 1, env);  // the "else" token, then its statements
    chain.push_back(std::move(branch));
    break;
  }
  // Links from the back, because a branch must have received its own else part before it is moved
  // away. With if, elif, elif the third goes into the second, then the second into the first.
  // Going forward would use a branch whose pointer is already empty. Only the last branch can hold
  // else statements, so each linked elif lands exactly at elseStart.
  for (std::size_t k = chain.size() - 1; k > 0; --k) chain[k - 1]->addChild(std::move(chain[k]));
  return std::move(chain.front());
}

// The parse node starts with the condition and has no keyword child, hence the node's own position
// and a body from index 1.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> whileStmt(const VkTreeNode& node, Environment& env) {
  auto loop = at<ast_while_stmt>(node);
  loop->addChild(ast_build_expression(childAt(node, 0, "ast_build_while_stmt"), env));
  addStatements(*loop, node, 1, env);
  return loop;
}

VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> criticalSection(const VkTreeNode& node, Environment& env) {
  auto section = atKeyword<ast_critical_section>(node);
  addStatements(*section, node, 1, env);
  return section;
}

// A bare return has only its keyword child, and the node then stays without children; otherwise
// child 0 is the returned value.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> returnStmt(const VkTreeNode& node, Environment& env) {
  auto ret = atKeyword<ast_return_stmt>(node);
  if (node.children.size() > 1) ret->addChild(ast_build_expression(childAt(node, 1, "ast_build_return_stmt"), env));
  return ret;
}

// Expects the keyword, the number, the name and optionally a property as children 0 to 3. Labels
// are registered in the environment as they are visited, so their indices depend on source order.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> labelStmt(const VkTreeNode& node, Environment& env) {
  auto label = atKeyword<ast_label_stmt>(node);
  const ScriptPosition& p = label->position;
  label->breakAction = DEFAULT_BREAK_ACTION;
  label->labelNumber = ast_build_integer(childAt(node, 1, "ast_build_label_stmt"));
  label->labelIndex = env.addLabel(label->labelNumber);
  // A negative index is how addLabel reports a number that is already taken.
  if (label->labelIndex < 0) {
    throw compile_exception::parseErrorDuplicateLabelException(p.line, p.column, label->labelNumber);
  }
  label->name = ast_build_name(childAt(node, 2, "ast_build_label_stmt")).text;
  label->nameStringId = env.addString(label->name);
  env.addLabelName(label->nameStringId);
  // Only a string child counts as a property. "breakAfter", for example, sets the action to 2,
  // while a missing property keeps the default of 1.
  if (node.children.size() > 3 && node.children[3] && node.children[3]->ruleId() == rule::strID) {
    const std::string property = ast_build_name(*node.children[3]).text;
    bool known = false;
    for (const auto& a : kBreakActions) {
      if (property == a.text) {
        label->breakAction = a.action;
        known = true;
      }
    }
    if (!known) throw compile_exception::parseErrorUnknownLabelPropertyException(p.line, p.column, property);
  }
  return label;
}

// The target may be a label further down the script, so the number is not checked against the
// known labels here.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> jumpStmt(const VkTreeNode& node, Environment& env) {
  auto jump = atKeyword<ast_jump_stmt>(node);
  jump->labelNumber = ast_build_integer(childAt(node, 1, "ast_build_jump_stmt"));
  jump->jumpWordIndex = 0;
  // The list does not own the jump. The address stays valid when the returned unique_ptr is moved
  // into the tree, but only as long as that tree lives.
  env.pendingJumps.push_back(jump.get());
  return jump;
}

// Plain identifiers add just a name, whereas named parameters add a name and also attach their
// default value as a child of `def`. funDef relies on this to count the defaults.
void formalParameters(const VkTreeNode& node, ast_fun_def& def, Environment& env) {
  for (const auto& c : node.children) {
    const VkTreeNode& part = checked(c, "ast_build_formal_parameters");
    if (part.ruleId() == rule::identifier_listID) {
      for (const auto& id : part.children) {
        def.parameterNames.push_back(ast_build_name(checked(id, "ast_build_formal_parameters")).text);
      }
    } else if (part.ruleId() == rule::named_parametersID) {
      ast_build_named_parameters(part, def, def.parameterNames, env);
    } else {
      throw std::runtime_error("ast_build_formal_parameters");
    }
  }
}

// Creates the definition's scope below the current one and makes it current.
SymbolTable& enterNewScope(const std::string& name, Environment& env) {
  SymbolTable& parent = currentScope(env);
  // The new table is handed to the parent scope and only a raw pointer is kept, so it outlasts the
  // building of the body.
  SymbolTable* scope =
      parent.addChild(std::make_unique<SymbolTable>(name, parent.getDepth() + 1, &parent, &env));
  env.currentScope = scope;
  return *scope;
}

// The function is declared in the enclosing scope before its body is built, so the body can
// already refer to it. Default values are built before the new scope is entered and therefore see
// the enclosing scope, not the parameters.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> funDef(const VkTreeNode& node, Environment& env) {
  auto def = atKeyword<ast_fun_def>(node);
  def->name = ast_build_name(childAt(node, 1, "ast_build_fun_def")).text;
  currentScope(env).declareFunction(def->position, def->name, false);
  std::size_t body = 2;
  if (node.children.size() > 2 && node.children[2] && node.children[2]->ruleId() == rule::formal_parametersID) {
    formalParameters(*node.children[2], *def, env);
    body = 3;
  }
  // At this point the children are exactly the default values, so the count must be taken before
  // the body statements are added. For parameters a, b and c=5 there are three names and one
  // child, giving one default and two required.
  def->defaultParameterCount = static_cast<std::int32_t>(def->children.size());
  def->requiredParameterCount = static_cast<std::int32_t>(def->parameterNames.size()) - def->defaultParameterCount;
  ScopeRestore restore(env);
  SymbolTable& scope = enterNewScope(def->name, env);
  // Parameters are declared before the body, so that the conflict checks for global and shared
  // names find them.
  for (const std::string& p : def->parameterNames) scope.declareParameter(def->position, p);
  addStatements(*def, node, body, env);
  // Valid only after the body, since assignments in it add symbols. With two parameters and five
  // symbols in the scope, three are locals.
  def->localVariableCount = scope.symbolCount() - static_cast<std::int32_t>(def->parameterNames.size());
  return def;
}

// Works like funDef but has no parameters: the body starts right after the name, and the whole
// symbol count of the scope is kept.
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> threadDef(const VkTreeNode& node, Environment& env) {
  auto def = atKeyword<ast_thread_def>(node);
  def->name = ast_build_name(childAt(node, 1, "ast_build_thread_def")).text;
  currentScope(env).declareThread(def->position, def->name);
  ScopeRestore restore(env);
  SymbolTable& scope = enterNewScope(def->name, env);
  addStatements(*def, node, 2, env);
  def->symbolCount = scope.symbolCount();
  return def;
}

// Shared by kill and join. Only the thread's name is stored; whether such a thread is defined is
// not checked here.
template <class Node>
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> threadCommand(const VkTreeNode& node) {
  auto command = atKeyword<Node>(node);
  command->name = ast_build_name(childAt(node, 1, "ast_build_thread_command")).text;
  return command;
}

}  // namespace

// The environment goes unused: the thread name is recorded without a lookup. A run as a statement
// passes false for valueWanted.
std::unique_ptr<ast_node> ast_build_thread_run(const VkTreeNode& node, bool valueWanted, Environment&) {
  auto run = atKeyword<ast_thread_run>(node);
  run->name = ast_build_name(childAt(node, 1, "ast_build_thread_run")).text;
  run->valueWanted = valueWanted;
  return run;
}

namespace {
// Being noreturn lets ast_build_statement call it in place of a return and go on to use the first
// child without another check.
[[noreturn]] VK_OFF_RECURSIVE_PATH void unknownStatement(const VkTreeNode& node) {
  const ScriptPosition p = positionOf(node);
  throw compile_exception::unknownCompileErrorException(p.line, p.column, "Unknown statement");
}
template <class Node>
VK_OFF_RECURSIVE_PATH std::unique_ptr<ast_node> keywordStatement(const VkTreeNode& node) {
  return atKeyword<Node>(node);
}
}  // namespace

// A statement node is a wrapper whose first child tells the kind. The builders get that child,
// while an unknown kind is reported at the position of the wrapper. Calls, thread runs and pointer
// chains are built with valueWanted false, as no expression around them uses the result.
std::unique_ptr<ast_node> ast_build_statement(const VkTreeNode& node, Environment& env) {
  if (node.children.empty() || !node.children[0]) unknownStatement(node);
  const VkTreeNode& c = *node.children[0];
  switch (c.ruleId()) {
    case rule::fun_callID: return ast_build_fun_call(c, false, env);
    case rule::assign_stmtID: return plainAssign(c, env);
    case rule::if_stmtID: return ifStmt(c, env);
    case rule::while_stmtID: return whileStmt(c, env);
    case rule::fun_defID: return funDef(c, env);
    case rule::break_stmtID: return keywordStatement<ast_break_stmt>(c);
    case rule::continue_stmtID: return keywordStatement<ast_continue_stmt>(c);
    case rule::pause_stmtID: return keywordStatement<ast_pause_stmt>(c);
    case rule::halt_stmtID: return keywordStatement<ast_halt_stmt>(c);
    case rule::return_stmtID: return returnStmt(c, env);
    case rule::label_stmtID: return labelStmt(c, env);
    case rule::jump_stmtID: return jumpStmt(c, env);
    case rule::expressionID: return ast_build_expression(c, env);
    case rule::thread_defID: return threadDef(c, env);
    case rule::thread_runID: return ast_build_thread_run(c, false, env);
    case rule::thread_killID: return threadCommand<ast_thread_kill>(c);
    case rule::thread_joinID: return threadCommand<ast_thread_join>(c);
    case rule::critical_sectionID: return criticalSection(c, env);
    case rule::local_assign_stmtID: return localAssign(c, env);
    case rule::shared_assign_stmtID: return sharedAssign(c, env);
    case rule::global_assign_stmtID: return globalAssign(c, env);
    case rule::assign_pointer_stmtID: return assignPointer(c, env);
    case rule::pointer_chainID: return ast_build_pointer_chain(c, false, env);
    case rule::struct_initializerID: return ast_build_struct_initializer(c, env);
    case rule::shared_decl_stmtID: return sharedDecl(c, env);
    default: unknownStatement(node);
  }
}

// A call or a thread run gives its own name, and an assignment to x gives "set_x". Whatever else
// the statement is, the name is "singleton".
std::string singleStatementProgramName(const ast_node& statement) {
  if (const auto* call = ast_cast<ast_local_fun_call>(&statement)) return call->name;
  if (const auto* run = ast_cast<ast_thread_run>(&statement)) return run->name;
  if (const auto* assign = ast_cast<ast_assign_stmt>(&statement)) return "set_" + assign->name;
  if (const auto* assign = ast_cast<ast_assign_pointer_stmt>(&statement)) return "set_" + assign->name;
  return "singleton";
}

std::unique_ptr<ast_program> ast_build_program(const VkTreeNode& root, builtin::IBuiltinFactory* factory,
                                               runtime::ISharedVariables* sharedVariables) {
  auto program = std::make_unique<ast_program>(factory, sharedVariables);
  Environment& env = *program->environment;
  // Has to run before the first statement is built, because currentScope and globalSymbols throw
  // without it. The environment belongs to the program, so the reference held here stays valid
  // when the program is returned.
  auto install = [&env](const std::string& name) {
    env.setGlobalSymbols(std::make_unique<GlobalSymbolTable>(name, &env));
    env.currentScope = env.globalSymbols()->getScope();
  };
  if (root.ruleId() == rule::statementID) {
    program->isSingleStatement = true;
    install(std::string());
    std::unique_ptr<ast_node> statement = ast_build_statement(root, env);
    // The name comes from the finished statement, so the symbols are installed before it is known,
    // and it is read before the statement is moved into the program.
    program->name = singleStatementProgramName(*statement);
    program->addChild(std::move(statement));
  } else if (root.ruleId() == rule::programID) {
    program->position = positionOf(root);
    // Child 0 holds the program name, so the statements start at index 1.
    program->name = ast_build_name(childAt(root, 0, "ast_build_program")).text;
    install(program->name);
    addStatements(*program, root, 1, env);
  } else {
    throw std::runtime_error("ast_build_program");
  }
  return program;
}

// Only the first tree is built; further ones are ignored.
std::unique_ptr<ast_program> ast_build_program(const std::vector<std::unique_ptr<VkTreeNode>>& roots,
                                               builtin::IBuiltinFactory* factory,
                                               runtime::ISharedVariables* sharedVariables) {
  if (roots.empty() || !roots.front()) throw std::runtime_error("ast_build_program");
  return ast_build_program(*roots.front(), factory, sharedVariables);
}

}  // namespace compiler
