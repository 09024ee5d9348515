/*
 * Checks how the hub passes events to its listeners. publish() returns before any listener is
 * called; delivery happens when the test drives the io_context with run(), so state can be
 * examined in between. The Subscription from subscribe() keeps a listener attached until it is
 * cancelled or destroyed, which is why the tests hold it in a variable. Covered are order, late
 * subscribers, cancelling, throwing listeners, nested publishing, and closing or destroying the
 * hub.
 */
#include "server/event_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdexcept>

namespace anvilo {
namespace {

TEST(EventHub, DeliversLaterInPublishingOrderToEveryListener) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  std::vector<std::string> first;
  std::vector<std::string> second;
  auto a = hub.subscribe([&](const ApiEvent& event) { first.push_back(event.topic); });
  auto b = hub.subscribe([&](const ApiEvent& event) { second.push_back(event.encode()); });

  hub.publish("run", Json{{"id", "r1"}});
  hub.publish(ApiEvent{"queue", nullptr});
  // Arrives as an event with the topic "invalidate" and the key inside its data object.
  hub.invalidate("project-space");
  EXPECT_TRUE(first.empty()) << "never inside publish";

  context.run();
  EXPECT_EQ(first, (std::vector<std::string>{"run", "queue", "invalidate"}));
  EXPECT_EQ(second, (std::vector<std::string>{
                        R"({"topic":"run","data":{"id":"r1"}})", R"({"topic":"queue","data":null})",
                        R"({"topic":"invalidate","data":{"key":"project-space"}})"}));
}

TEST(EventHub, ListenersGetOnlyEventsPublishedAfterTheySubscribed) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  // Both listeners below subscribe before run() but after this call. The moment of publishing
  // counts, not that of delivery, so neither gets it.
  hub.publish("lost", nullptr);
  std::vector<std::string> early;
  auto a = hub.subscribe([&](const ApiEvent& event) { early.push_back(event.topic); });
  hub.publish("one", nullptr);
  std::vector<std::string> late;
  auto b = hub.subscribe([&](const ApiEvent& event) { late.push_back(event.topic); });
  hub.publish("two", nullptr);
  context.run();
  EXPECT_EQ(early, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(late, (std::vector<std::string>{"two"}));
}

TEST(EventHub, CancelledSubscriptionsReceiveNothingMore) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  int count = 0;
  // Declared before subscribing because the listener captures it by reference to cancel it.
  EventHub::Subscription subscription;
  subscription = hub.subscribe([&](const ApiEvent&) {
    ++count;
    subscription.cancel();  // from inside its own delivery
  });
  EXPECT_TRUE(subscription.active());
  hub.publish("a", nullptr);
  // Already published when the listener cancels itself during "a", yet it is not delivered: count
  // stays 1.
  hub.publish("b", nullptr);
  context.run();
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(subscription.active());

  {
    auto scoped = hub.subscribe([&](const ApiEvent&) { ++count; });
  }
  hub.publish("c", nullptr);
  // The first run() ended for lack of work and left the context stopped. Without restart() the
  // next run() would return at once and the count would prove nothing.
  context.restart();
  context.run();
  EXPECT_EQ(count, 1);
}

TEST(EventHub, AFailingListenerDoesNotStopTheOthers) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  int count = 0;
  auto a = hub.subscribe([](const ApiEvent&) { throw std::runtime_error("kaputt"); });
  auto b = hub.subscribe([&](const ApiEvent&) { ++count; });
  hub.publish("x", nullptr);
  // An exception that escaped a handler would come out of run() here.
  EXPECT_NO_THROW(context.run());
  EXPECT_EQ(count, 1);
}

TEST(EventHub, PublishingInsideAListenerIsDeliveredAfterwards) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  std::vector<std::string> topics;
  auto a = hub.subscribe([&](const ApiEvent& event) {
    topics.push_back(event.topic);
    // "second" was published before delivery began, so "nested" lines up behind it.
    if (event.topic == "first") hub.publish("nested", nullptr);
  });
  hub.publish("first", nullptr);
  hub.publish("second", nullptr);
  context.run();
  EXPECT_EQ(topics, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST(EventHub, ClosedHubPublishesNothing) {
  boost::asio::io_context context;
  EventHub hub(context.get_executor());
  int count = 0;
  auto a = hub.subscribe([&](const ApiEvent&) { ++count; });
  hub.publish("before", nullptr);
  // Closing also discards "before", which was published but not yet delivered.
  hub.close();
  hub.publish("after", nullptr);
  context.run();
  EXPECT_TRUE(hub.closed());
  EXPECT_EQ(count, 0);
}

TEST(EventHub, SubscriptionMayOutliveTheHub) {
  boost::asio::io_context context;
  EventHub::Subscription subscription;
  {
    EventHub hub(context.get_executor());
    subscription = hub.subscribe([](const ApiEvent&) {});
    hub.publish("x", nullptr);
  }
  EXPECT_FALSE(subscription.active());
  subscription.cancel();
  // Whatever is still queued for "x" runs here, after the hub is gone.
  context.run();
}

}  // namespace
}  // namespace anvilo
