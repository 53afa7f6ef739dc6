/*
 * Checks the JSON reader and writer against exact expected text, including the error messages with
 * their offsets. Most tests run a table of cases through one loop. The writer tests cover string
 * escaping, number formatting and layout, and the escaping test also feeds its output to
 * ParseJson, so the two sides are held to each other.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json_string.h"
#include "report/json_reader.h"
#include "report/json_writer.h"

namespace quenmar::report {
namespace {

// The raw strings need the delimiter j because the stack trace contains )" itself, which would end
// a plain one. The blanks at both ends check that white space around the value is accepted.
TEST(JsonReaderTest, ReadsTheRecordsOfARun) {
  auto json = ParseJson(
      R"j( [{"Status":"failed","StackTrace":"a\n\tat X.\u003cinit\u003e(X.java:1)","TestName":"t\"1\\","TestGroupName":"c"},)j"
      R"j({"Status":"success","StackTrace":"","TestName":"caf\u00e9 \ud83d\ude00 \ufffd","TestGroupName":"c"}] )j");
  ASSERT_TRUE(json) << json.error().message();
  ASSERT_EQ(json->kind, JsonValue::Kind::kArray);
  ASSERT_EQ(json->items.size(), 2u);
  const JsonValue& first = json->items[0];
  EXPECT_EQ(first.Find("StackTrace")->text, "a\n\tat X.<init>(X.java:1)");
  EXPECT_EQ(first.Find("TestName")->text, "t\"1\\");
  EXPECT_EQ(json->items[1].Find("TestName")->text, "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd");
  EXPECT_EQ(first.Find("Missing"), nullptr);
}

TEST(JsonReaderTest, ReadsEveryKindOfValue) {
  auto json = ParseJson(R"({"n":null,"t":true,"f":false,"i":-12,"d":0.5e+3,"s":"x","a":[],"o":{}})");
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(json->Find("n")->kind, JsonValue::Kind::kNull);
  EXPECT_TRUE(json->Find("t")->boolean);
  EXPECT_FALSE(json->Find("f")->boolean);
  // Numbers are compared as text because the reader does not convert them: 0.5e+3 must not turn
  // into 500.
  EXPECT_EQ(json->Find("i")->text, "-12");
  EXPECT_EQ(json->Find("d")->text, "0.5e+3");
  EXPECT_EQ(json->Find("a")->kind, JsonValue::Kind::kArray);
  EXPECT_EQ(json->Find("o")->kind, JsonValue::Kind::kObject);
  EXPECT_EQ(ParseJson("null")->kind, JsonValue::Kind::kNull);
}

TEST(JsonReaderTest, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(ParseJson(R"("\ud800x")")->text, "\xef\xbf\xbdx");
  EXPECT_EQ(ParseJson(R"("\udc00")")->text, "\xef\xbf\xbd");
  // The escape after the lone surrogate must survive as a character of its own. The expected
  // literal is split because the A would otherwise be read as another digit of \xbd.
  EXPECT_EQ(ParseJson(R"("\ud800\u0041")")->text,
            "\xef\xbf\xbd"
            "A");
}

TEST(JsonReaderTest, RefusesWhatIsNotJson) {
  // Needs to be a named string that outlives the table, whose entries only view it. Each bracket
  // adds one level, and the one at offset 65 is the first beyond the limit of 64.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "offset 0: unexpected end of text"},
      {"[1,]", "offset 3: invalid value"},
      {"[1] x", "offset 4: text after the value"},
      {"[1 2]", "offset 3: expected ',' or ']'"},
      {R"({"a":1,"a":2})", "offset 10: repeated member name"},
      {R"({"a" 1})", "offset 5: expected ':'"},
      {R"({1:2})", "offset 1: expected a member name"},
      {"\"a\nb\"", "offset 2: control character in a string"},
      {R"("\x")", "offset 2: invalid escape"},
      {R"("\u12g4")", "offset 3: invalid \\u escape"},
      {R"("open)", "offset 1: string not closed"},
      {"nul", "offset 0: invalid literal"},
      {"01", "offset 1: text after the value"},
      {"1.", "offset 2: invalid number"},
      {"-", "offset 1: invalid value"},
      {"NaN", "offset 0: invalid value"},
      {deep, "offset 65: nested too deeply"},
  };
  for (const auto& c : cases) {
    auto json = ParseJson(c.text);
    ASSERT_FALSE(json) << c.text;
    // The whole message is compared, so a change to where the parser leaves its position on
    // failure shows up here even if the text is still refused.
    EXPECT_EQ(json.error().message(), c.error) << c.text;
  }
}

TEST(JsonWriterTest, EscapesStringsSoThatTheyCanStandInAScriptElement) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    base::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
    // What is written reads back (bad bytes as U+FFFD).
    ASSERT_TRUE(ParseJson(out)) << out;
  }
}

// Negative zero must lose its sign, and a millisecond timestamp must come out in full, without an
// exponent.
TEST(JsonWriterTest, NumbersInTheirShortestExactFormAndNullForWhatJsonCannotHold) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {2500, "2500"},
      {0.1, "0.1"},
      {23.51, "23.51"},
      {-4.25, "-4.25"},
      {1700000000123, "1700000000123"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Covers three layouts: an indented level puts each entry on its own line, an empty object stays
// {}, and a compact object inside an indented document keeps to one line with a blank after commas
// and colons. A writer made without indentation adds no white space at all.
TEST(JsonWriterTest, PutsCommasAndIndentsWithCompactObjectsOnOneLine) {
  JsonWriter json(true);
  json.BeginObject();
  json.Key("a").Integer(1);
  json.Key("list").BeginArray().Null().Bool(true).EndArray();
  json.Key("empty").BeginObject().EndObject();
  json.Key("row").BeginObject(true).Key("x").Number(1.5).Key("y").String("z").EndObject();
  json.EndObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"row\": {\"x\": 1.5, \"y\": \"z\"}\n"
            "}");
  JsonWriter compact;
  compact.BeginArray().Integer(1).BeginObject().Key("k").String("v").EndObject().EndArray();
  EXPECT_EQ(compact.text(), R"([1,{"k":"v"}])");
}

}  // namespace
}  // namespace quenmar::report
