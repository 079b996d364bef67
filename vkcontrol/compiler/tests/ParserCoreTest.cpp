#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "FrontEndTestSupport.h"
#include "vkcontrol/compiler/VkParser.h"

namespace {

using compiler::VkLexer;
using compiler::VkTreeNode;

// The parser core with its protected operations opened for the tests.
class OpenParser : public compiler::VkParser {
 public:
  OpenParser(compiler::ILexer& lexer, bool keywordsOff) : VkParser(lexer, keywordsOff) {}
  using VkParser::advance;
  using VkParser::expect;
  using VkParser::openNode;
};

TEST(VkParserTest, EmptyTextIsLineIsEmptyAtConstruction) {
  for (const char* text : {"", "  \n\n\t", "# comment\n"}) {
    VkLexer lexer(text);
    const fetest::Thrown t = fetest::thrown([&] { OpenParser parser(lexer, false); });
    EXPECT_EQ(t.kind, "syntaxOnLine");
    EXPECT_EQ(t.message, "Syntax error on line 1: Line is empty");
    EXPECT_EQ(t.line, 1);
    EXPECT_EQ(t.column, 0);
  }
}

TEST(VkParserTest, WindowSlidesOverTheTokens) {
  VkLexer lexer("x");
  OpenParser parser(lexer, false);
  ASSERT_NE(parser.currentToken(), nullptr);
  EXPECT_EQ(parser.nextToken(), nullptr);
  EXPECT_EQ(parser.afterNextToken(), nullptr);
  parser.advance();
  EXPECT_EQ(parser.currentToken(), nullptr);
  EXPECT_EQ(parser.previousToken()->getText(), "x");
  // Expecting or opening past the end: errors at the last token.
  const fetest::Thrown e = fetest::thrown([&] { parser.expect(compiler::token::Identifier); });
  EXPECT_EQ(e.kind, "syntaxOnLine");
  EXPECT_EQ(e.message, "Syntax error on line 1: x");
  EXPECT_EQ(e.column, 1);
  const fetest::Thrown o = fetest::thrown([&] { parser.openNode(3, false); });
  EXPECT_EQ(o.message, "Syntax error on line 1: x");
  EXPECT_EQ(o.column, 2);
  // The window stays, the position cannot be asked; rescanning does nothing.
  parser.rescanRawUpTo(-1);
  EXPECT_EQ(parser.currentToken(), nullptr);
}

TEST(VkParserTest, ExpectAcceptsAnIntegerForAReal) {
  VkLexer lexer("3 3.0 3.0");
  OpenParser parser(lexer, false);
  parser.expect(compiler::token::Real);
  parser.expect(compiler::token::Real);
  const fetest::Thrown t = fetest::thrown([&] { parser.expect(compiler::token::Integer); });
  EXPECT_EQ(t.message, "Syntax error on line 1: 3 3.0 3.0");
  EXPECT_EQ(t.column, 7);
}

TEST(VkParserTest, KeywordsOffMakesEveryWordAName) {
  VkLexer off("def run");
  OpenParser withoutKeywords(off, true);
  EXPECT_EQ(withoutKeywords.currentToken()->getType(), compiler::token::Identifier);
  EXPECT_EQ(withoutKeywords.nextToken()->getType(), compiler::token::Identifier);
  VkLexer on("def run");
  OpenParser withKeywords(on, false);
  EXPECT_EQ(withKeywords.currentToken()->getType(), compiler::token::KwDef);
}

TEST(VkParserTest, OpenNodeTakesTextAndPosition) {
  VkLexer lexer("2.5 \n  x   \"abc\"");
  OpenParser parser(lexer, false);
  auto real = parser.openNode(35, true);
  EXPECT_EQ(fetest::render(*real), "real\"2.5\"@1:1");
  auto capped = parser.openNode(1028, false);
  EXPECT_EQ(capped->ruleId(), 1000u);
  EXPECT_EQ(capped->text(), "");
  parser.advance();
  parser.advance();
  // A string literal's column moves one to the right.
  EXPECT_EQ(fetest::render(*parser.openNode(39, true)), "str\"abc\"@2:8");
  EXPECT_EQ(fetest::render(*parser.openNode(39, false)), "str@2:7");
}

TEST(VkParserTest, RescanTakesTheRawTextUpToAnEnd) {
  const std::string text = "hmc $ a + b $ rest";
  VkLexer lexer(text);
  OpenParser parser(lexer, false);
  parser.advance();  // current "$"
  parser.advance();  // current a
  parser.rescanRawUpTo(static_cast<std::int32_t>(text.rfind('$')));
  EXPECT_EQ(parser.currentToken()->getText(), "a + b ");
  EXPECT_EQ(parser.currentToken()->getType(), compiler::token::Identifier);
  EXPECT_EQ(parser.nextToken()->getText(), "$");
  EXPECT_EQ(parser.afterNextToken()->getText(), "rest");
  EXPECT_EQ(parser.previousToken()->getText(), "$");
}

TEST(VkTreeNodeTest, Dumps) {
  VkTreeNode holder;
  std::ostringstream empty;
  empty << holder;
  EXPECT_EQ(empty.str(), "<rulesId: undefined_node_rule>\n  <content: >\n  <script_position: L0:C0>\n<\\1000>\n");

  compiler::TreeNodeData data;
  data.ruleId = compiler::rule::identifierID;
  data.line = 3;
  data.column = 5;
  data.text = "x";
  VkTreeNode name(data);
  std::ostringstream four;
  four << name;
  EXPECT_EQ(four.str(), "<rulesId: identifierID>\n  <content: x>\n  <script_position: L3:C5>\n<\\41>\n");

  auto root = std::make_unique<VkTreeNode>();
  auto child = std::make_unique<VkTreeNode>(data);
  auto grandChild = std::make_unique<VkTreeNode>(data);
  grandChild->addChild(std::make_unique<VkTreeNode>(data));
  child->addChild(std::move(grandChild));
  root->addChild(std::move(child));
  root->addChild(std::make_unique<VkTreeNode>());
  std::ostringstream printed;
  root->print(printed, 0);
  EXPECT_EQ(printed.str(),
            "<rulesId: undefined_node_rule content:  script_position: L0:C0>\n"
            "|<rulesId: identifierID content: x script_position: L3:C5>\n"
            "| <rulesId: identifierID content: x script_position: L3:C5>\n"
            "| |<rulesId: identifierID content: x script_position: L3:C5>\n"
            "|<rulesId: undefined_node_rule content:  script_position: L0:C0>\n");
}

TEST(VkTreeNodeTest, RuleNamesAndTexts) {
  EXPECT_STREQ(compiler::ruleName(0), "programID");
  EXPECT_STREQ(compiler::ruleName(41), "identifierID");
  EXPECT_STREQ(compiler::ruleName(56), "shared_decl_stmtID");
  EXPECT_STREQ(compiler::ruleName(57), "not_initialized_node_rule");
  EXPECT_STREQ(compiler::ruleName(58), "undefined_node_rule");
  EXPECT_STREQ(compiler::ruleName(1000), "undefined_node_rule");
  const struct {
    const char* text;
    bool isTrue;
  } cases[] = {{"True", true}, {"true", false}, {"TRUE", false}, {"True ", false}, {"", false}};
  for (const auto& c : cases) {
    compiler::TreeNodeData data;
    data.text = c.text;
    auto node = std::make_unique<VkTreeNode>(data);
    EXPECT_EQ(compiler::nodeTextIsTrue(node), c.isTrue) << c.text;
    EXPECT_EQ(compiler::nodeText(node), c.text);
  }
}

// A node's children: one held inline, more in an array that grows; moved
// lists keep their children in order, in both forms, and leave the source
// empty and usable.
TEST(VkTreeNodeTest, ChildListsKeepTheirChildrenThroughGrowthAndMoves) {
  auto named = [](const std::string& text) {
    compiler::TreeNodeData data;
    data.text = text;
    return std::make_unique<VkTreeNode>(data);
  };
  auto texts = [](const compiler::ChildList& list) {
    std::string all;
    for (const auto& child : list) all += child ? child->text() + "," : "-,";
    return all;
  };
  for (int count : {0, 1, 2, 4, 5, 9, 40}) {
    SCOPED_TRACE(count);
    compiler::ChildList list;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      list.push_back(named("c" + std::to_string(i)));
      expected += "c" + std::to_string(i) + ",";
    }
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(texts(list), expected);

    compiler::ChildList moved(std::move(list));
    EXPECT_EQ(texts(moved), expected);
    EXPECT_TRUE(list.empty());
    list.push_back(named("again"));
    EXPECT_EQ(texts(list), "again,");

    compiler::ChildList assigned;
    assigned.push_back(named("old"));
    assigned = std::move(moved);
    EXPECT_EQ(texts(assigned), expected);
    EXPECT_TRUE(moved.empty());

    if (count > 0) {
      assigned.back().reset();
      assigned.pop_back();
      EXPECT_EQ(assigned.size(), static_cast<std::size_t>(count - 1));
      assigned.push_back(nullptr);
      EXPECT_EQ(assigned.back(), nullptr);
    }
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    assigned.push_back(named("after clear"));
    EXPECT_EQ(texts(assigned), "after clear,");
  }
}

// A node's text reads as the string it was given, also after copies, moves
// and reassignment, and as the empty string when none was given.
TEST(VkTreeNodeTest, NodeTextsReadAsTheirStrings) {
  compiler::NodeText none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.str(), "");
  EXPECT_STREQ(none.c_str(), "");

  const std::string longText(100, 'x');
  for (const std::string& text : {std::string("x"), std::string("count is "), longText}) {
    compiler::NodeText a(text);
    EXPECT_EQ(a.str(), text);
    EXPECT_EQ(a.size(), text.size());
    compiler::NodeText copy(a);
    EXPECT_EQ(copy.str(), text);
    compiler::NodeText moved(std::move(a));
    EXPECT_EQ(moved.str(), text);
    EXPECT_TRUE(a.empty());
    copy = "other";
    EXPECT_EQ(copy.str(), "other");
    copy = moved;
    EXPECT_EQ(copy.str(), text);
    copy = std::string();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved == text);
  }

  compiler::TreeNodeData data;
  data.text = "movex";
  compiler::TreeNodeData copied = data;
  data.text = "changed";
  EXPECT_EQ(VkTreeNode(copied).text(), "movex");
  EXPECT_EQ(VkTreeNode(data).text(), "changed");
}

// Counts live nodes, to see each destroyed exactly once.
int gLiveNodes = 0;
class CountedNode : public VkTreeNode {
 public:
  CountedNode() { ++gLiveNodes; }
  ~CountedNode() override { --gLiveNodes; }
};

TEST(VkTreeNodeTest, DeepAndWideTreesAreDestroyedOnceEach) {
  {
    auto root = std::make_unique<CountedNode>();
    VkTreeNode* tip = root.get();
    for (int i = 0; i < 200000; ++i) {
      auto next = std::make_unique<CountedNode>();
      VkTreeNode* raw = next.get();
      tip->addChild(std::move(next));
      tip->addChild(std::make_unique<CountedNode>());
      tip->addChild(nullptr);
      tip = raw;
    }
    EXPECT_EQ(gLiveNodes, 400001);
  }
  EXPECT_EQ(gLiveNodes, 0);
}

}  // namespace
