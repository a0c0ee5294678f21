/*
 * Checks that QualifiedFunctionName reduces a __PRETTY_FUNCTION__ text to the bare qualified name.
 * It is tried first against fixed strings, then against what the compiler gives for a member
 * function and for a lambda inside one.
 */
#include <gtest/gtest.h>

#include "common/logging/FunctionName.h"

namespace Zento::ConferenceEngine {
// Probe exists so that the compiler itself produces the texts; Method's int parameter and const
// must vanish from the result.
struct Probe {
    std::string Method(int) const { return QualifiedFunctionName(__PRETTY_FUNCTION__); }
    std::string InLambda() {
        return [] { return QualifiedFunctionName(__PRETTY_FUNCTION__); }();
    }
};
}  // namespace Zento::ConferenceEngine

namespace {

// Each case drops the return type, virtual or static, the parameter list, a trailing const and a
// "[with ...]" suffix, but keeps the class's template arguments. A lambda's own "()" is turned
// into "<lambda>::operator ()". A text without parentheses, such as main, comes back unchanged.
TEST(QualifiedFunctionName, Table) {
    const struct {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"int Zento::ConferenceEngine::Room::JoinRoom(const char*)", "Zento::ConferenceEngine::Room::JoinRoom"},
        {"virtual void ZentoConferenceEngineImpl::Init(const char*, const char*, const char*, std::function<void(int)>)",
         "ZentoConferenceEngineImpl::Init"},
        {"Zento::ConferenceEngine::Room::Room(std::shared_ptr<Zento::Logger>)", "Zento::ConferenceEngine::Room::Room"},
        {"std::function<void(int)> A::B::Make() const", "A::B::Make"},
        {"static bool X<std::pair<int, int> >::Get(int) [with T = int]", "X<std::pair<int, int> >::Get"},
        {"Zento::ConferenceEngine::Room::UpdateRoomState(int)::<lambda()>",
         "Zento::ConferenceEngine::Room::UpdateRoomState::<lambda>::operator ()"},
        {"void Zento::Foo::operator()(int) const", "Zento::Foo::operator ()"},
        {"main", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(Zento::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

TEST(QualifiedFunctionName, WhatTheCompilerProduces) {
    Zento::ConferenceEngine::Probe probe;
    EXPECT_EQ(probe.Method(1), "Zento::ConferenceEngine::Probe::Method");
    EXPECT_EQ(probe.InLambda(), "Zento::ConferenceEngine::Probe::InLambda::<lambda>::operator ()");
}

}  // namespace
