#include <gtest/gtest.h>

#include "tests/support/hosted_process.h"

namespace {

// The schemas in docs/schema/ on lines a host meets: what they must accept
// and what they must refuse.
struct Example {
  const char* schema;
  const char* line;
  bool valid;
};

const Example examples[] = {
    {"event", R"({"ev":"ready"})", true},
    {"event", R"({"ev":"start","lang":"en-US","onDevice":true})", true},
    {"event", R"({"ev":"result","index":0,"transcript":"","isFinal":false})", true},
    {"event", R"({"ev":"result","index":7,"transcript":"héllo \"x\"","isFinal":true})", true},
    {"event", R"({"ev":"error","error":"language-not-supported","message":"no recogniser for xx"})",
     true},
    {"event", R"({"ev":"error","error":"not-allowed","message":"microphone access denied"})", true},
    {"event", R"({"ev":"error","error":"network","message":"recogniser unavailable"})", true},
    {"event", R"({"ev":"error","error":"audio-capture","message":"no audio input device"})", true},
    {"event", R"({"ev":"end"})", true},
    {"event", R"({"ev":"finish"})", false},
    {"event", R"({"ev":"ready","extra":1})", false},
    {"event", R"({"ev":"start","lang":"en-US"})", false},
    {"event", R"({"ev":"start","lang":null,"onDevice":true})", false},
    {"event", R"({"ev":"result","index":-1,"transcript":"a","isFinal":false})", false},
    {"event", R"({"ev":"result","index":1.5,"transcript":"a","isFinal":false})", false},
    {"event", R"({"ev":"result","index":"0","transcript":"a","isFinal":false})", false},
    {"event", R"({"ev":"result","index":0,"transcript":"a","isFinal":"true"})", false},
    {"event", R"({"ev":"result","index":0,"isFinal":true})", false},
    {"event", R"({"ev":"error","error":"aborted","message":"x"})", false},
    {"event", R"({"ev":"error","error":"network"})", false},
    {"event", R"({"error":"network","message":"x"})", false},
    {"event", R"(["ev","end"])", false},
    {"command", R"({"cmd":"start","lang":"en-US"})", true},
    {"command", R"({"cmd":"start"})", true},
    {"command", R"({"cmd":"start","lang":"en-US","profile":false})", true},
    {"command", R"({"cmd":"start","profile":"no"})", false},
    {"command", R"({"cmd":"stop"})", true},
    {"command", R"({"cmd":"abort"})", true},
    {"command", R"({"cmd":"start","lang":5})", false},
    {"command", R"({"cmd":"stop","lang":"en-US"})", false},
    {"command", R"({"cmd":"pause"})", false},
    {"command", R"({"cmd":"STOP"})", false},
    {"command", R"({"lang":"en-US"})", false},
    {"command", R"("stop")", false},
};

TEST(Schema, AcceptsTheLinesOfTheProtocolAndRefusesOthers) {
  for (const auto& example : examples) {
    const auto document = nlohmann::json::parse(example.line);
    const auto why = schemaViolation(example.schema, document);
    EXPECT_EQ(why.empty(), example.valid) << example.schema << " schema, " << example.line << "\n"
                                          << why;
  }
}

}  // namespace
