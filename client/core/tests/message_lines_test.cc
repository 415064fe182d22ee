/*
 * Checks the process-wide list of message lines: AddMessage appends until kLimit lines wait, then
 * refuses and counts the refusal, and TakeAll hands over the lines with that count and starts both
 * afresh. The store is static, so the fixture empties it around each test. The threaded test
 * balances the lines drained and the refusals against the calls made.
 */
#include "client/core/message_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kd {
namespace {

class MessageLinesTest : public ::testing::Test {
 protected:
  MessageLinesTest() { MessageLines::TakeAll(); }
  ~MessageLinesTest() override { MessageLines::TakeAll(); }
};

TEST_F(MessageLinesTest, RefusesBeyondTheLimitAndCountsTheRefusalsUntilTheNextDrain) {
  // The lines are numbered from 0, so the last one accepted is kLimit - 1 and the six after it are
  // refused.
  for (std::size_t i = 0; i < MessageLines::kLimit + 6; ++i) MessageLines::AddMessage(std::to_string(i));
  MessageLines::Taken taken = MessageLines::TakeAll();
  ASSERT_EQ(taken.lines.size(), MessageLines::kLimit);
  EXPECT_EQ(taken.lines.front(), "0");
  EXPECT_EQ(taken.lines.back(), std::to_string(MessageLines::kLimit - 1));
  EXPECT_EQ(taken.dropped, 6u);
  EXPECT_TRUE(MessageLines::AddMessage("next"));
  taken = MessageLines::TakeAll();
  EXPECT_EQ(taken.lines, std::vector<std::string>{"next"});
  EXPECT_EQ(taken.dropped, 0u);
}

// Run under the thread sanitizer: every accepted line comes out once, each thread's in its order.
TEST_F(MessageLinesTest, EightThreadsAddWhileOneDrains) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::atomic<int> accepted{0};
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &accepted, &running] {
      for (int i = 0; i < kPerThread; ++i) {
        if (MessageLines::AddMessage(std::to_string(t) + ":" + std::to_string(i))) ++accepted;
      }
      --running;
    });
  }
  std::map<int, int> last;  // thread -> last number seen
  std::size_t seen = 0;
  std::size_t dropped = 0;
  bool done = false;
  while (!done) {
    // Read before the drain: a count of 0 means that no thread will add again, so the drain that
    // follows gets the rest. Read after it, a line added in between could be missed.
    done = running.load() == 0;
    const MessageLines::Taken taken = MessageLines::TakeAll();
    dropped += taken.dropped;
    for (const std::string& line : taken.lines) {
      const auto colon = line.find(':');
      const int thread = std::stoi(line.substr(0, colon));
      const int number = std::stoi(line.substr(colon + 1));
      const auto previous = last.find(thread);
      if (previous != last.end()) {
        // Greater, not greater by one, because refused lines leave gaps in a thread's numbers.
        ASSERT_GT(number, previous->second) << line;
      }
      last[thread] = number;
      ++seen;
    }
  }
  for (std::thread& thread : threads) thread.join();
  const MessageLines::Taken rest = MessageLines::TakeAll();
  EXPECT_TRUE(rest.lines.empty());
  EXPECT_EQ(seen, static_cast<std::size_t>(accepted.load()));
  // Each of the 24000 calls ends as a line seen or as a refusal counted.
  EXPECT_EQ(seen + dropped + rest.dropped, static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace kd
