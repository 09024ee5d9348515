#include "core/result.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace anvilo {
namespace {

struct Failure {
  std::string text;
  std::string toString() const { return "Failure: " + text; }
  bool operator==(const Failure&) const = default;
};

using IntResult = Result<int, Failure>;

TEST(Result, MapTransformsOnlyValues) {
  IntResult ok = Ok{20};
  auto doubled = ok.map([](int v) { return std::to_string(v * 2); });
  static_assert(std::is_same_v<decltype(doubled), Result<std::string, Failure>>);
  ASSERT_TRUE(doubled.isOk());
  EXPECT_EQ(doubled.value(), "40");

  IntResult err = Err{Failure{"kaputt"}};
  bool called = false;
  auto mapped = err.map([&](int v) {
    called = true;
    return v;
  });
  EXPECT_FALSE(called);
  ASSERT_TRUE(mapped.isErr());
  EXPECT_EQ(mapped.error(), Failure{"kaputt"});
}

TEST(Result, FoldCallsExactlyTheMatchingFunction) {
  int valueCalls = 0, errorCalls = 0;
  auto onValue = [&](int v) {
    ++valueCalls;
    return "wert " + std::to_string(v);
  };
  auto onError = [&](const Failure& f) {
    ++errorCalls;
    return "fehler " + f.text;
  };
  EXPECT_EQ(IntResult(Ok{3}).fold(onValue, onError), "wert 3");
  EXPECT_EQ(IntResult(Err{Failure{"x"}}).fold(onValue, onError), "fehler x");
  EXPECT_EQ(valueCalls, 1);
  EXPECT_EQ(errorCalls, 1);
}

TEST(Result, EqualityByCaseAndContent) {
  using Same = Result<std::string, std::string>;
  EXPECT_EQ(Same(Ok{std::string("a")}), Same(Ok{std::string("a")}));
  EXPECT_NE(Same(Ok{std::string("a")}), Same(Ok{std::string("b")}));
  EXPECT_NE(Same(Ok{std::string("a")}), Same(Err{std::string("a")}));
  EXPECT_EQ(Same(Err{std::string("a")}), Same(Err{std::string("a")}));
}

TEST(Result, HashSeparatesTheCases) {
  using Same = Result<std::string, std::string>;
  std::hash<Same> hash;
  EXPECT_EQ(hash(Same(Ok{std::string("a")})), hash(Same(Ok{std::string("a")})));
  EXPECT_NE(hash(Same(Ok{std::string("a")})), hash(Same(Err{std::string("a")})));
  std::unordered_set<Same> set{Same(Ok{std::string("a")}), Same(Err{std::string("a")}),
                               Same(Ok{std::string("a")})};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Result, TextForms) {
  EXPECT_EQ(IntResult(Ok{7}).toString(), "Ok(7)");
  EXPECT_EQ(IntResult(Err{Failure{"weg"}}).toString(), "Err(Failure: weg)");
  EXPECT_EQ((Result<Unit, Failure>(ok())).toString(), "Ok()");
}

TEST(Result, WrongCaseAccessThrows) {
  IntResult err = Err{Failure{"x"}};
  EXPECT_THROW((void)err.value(), std::bad_variant_access);
}

}  // namespace
}  // namespace anvilo
