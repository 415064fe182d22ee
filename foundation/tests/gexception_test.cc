/*
 * Checks two separate exception families: GException, with code, flag and a text of limited
 * length, and EKDException, with a public code and a message. It also makes sure that a handler
 * for one family does not catch the other.
 */
#include "foundation/gexception.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/kdexception.h"

namespace kd {
namespace {

TEST(GExceptionTest, ConstructionForms) {
  GException empty("");
  EXPECT_STREQ(empty.what(), "");
  EXPECT_EQ(empty.GetCode(), 0);
  EXPECT_EQ(empty.GetFlag(), 0);

  GException coded(5, 1);
  EXPECT_STREQ(coded.what(), "");
  EXPECT_EQ(coded.GetCode(), 5);
  EXPECT_EQ(coded.GetFlag(), 1);

  GException full(7, "disk gone", 3);
  EXPECT_STREQ(full.what(), "disk gone");
  EXPECT_EQ(full.GetCode(), 7);
  EXPECT_EQ(full.GetFlag(), 3);
}

// The y at index 253 is the last character kept, so a cut one place too early would show.
TEST(GExceptionTest, LongTextIsCutTo254Characters) {
  std::string text(300, 'x');
  text[253] = 'y';
  GException e(text.c_str());
  EXPECT_EQ(std::string(e.what()), text.substr(0, 254));
}

TEST(GExceptionTest, CopyCarriesAllFields) {
  GException original(9, "copied", 2);
  GException copy = original;
  EXPECT_STREQ(copy.what(), "copied");
  EXPECT_EQ(copy.GetCode(), 9);
  EXPECT_EQ(copy.GetFlag(), 2);
}

TEST(EWinExceptionTest, CarriesErrnoOfFailedOpen) {
  int fd = ::open("/nonexistent-folder-for-test/missing-file", O_RDONLY);
  ASSERT_EQ(fd, -1);
  // The default constructor picks up errno, so it has to run before another call can change it.
  // Here that is 2, ENOENT, with the system's text for it.
  EWinException e;
  EXPECT_EQ(e.GetCode(), 2);
  EXPECT_STREQ(e.what(), "No such file or directory");
}

// The template keeps the argument's own type. With a base class parameter, the throw would copy
// only the base part and the test would prove nothing.
template <typename Thrown>
bool CaughtAsGException(Thrown thrown) {
  try {
    throw thrown;
  } catch (const GException&) {
    return true;
  } catch (...) {
    return false;
  }
}

template <typename Thrown>
bool CaughtAsEKDException(Thrown thrown) {
  try {
    throw thrown;
  } catch (const EKDException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Code that must stop errors of both families needs a handler for each.
TEST(ExceptionFamiliesTest, HandlersCatchOnlyTheirOwnFamily) {
  EXPECT_TRUE(CaughtAsGException(EWinException(2)));
  EXPECT_TRUE(CaughtAsGException(GException("x")));
  EXPECT_FALSE(CaughtAsGException(EKDException("x")));
  EXPECT_FALSE(CaughtAsGException(EMOPException("x")));

  EXPECT_TRUE(CaughtAsEKDException(EMOPException("already waiting")));
  EXPECT_TRUE(CaughtAsEKDException(EAAException("Out of range")));
  EXPECT_TRUE(CaughtAsEKDException(ESETException("x", 0)));
  EXPECT_TRUE(CaughtAsEKDException(EKDSetupException("x", 2)));
  EXPECT_FALSE(CaughtAsEKDException(GException("x")));
  EXPECT_FALSE(CaughtAsEKDException(EWinException(2)));
}

TEST(ExceptionFamiliesTest, EKDExceptionCodeAndText) {
  EKDSetupException e("value out of range", 2);
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.Message(), "value out of range");
  EXPECT_STREQ(e.what(), "value out of range");
  EXPECT_EQ(EAAException("Out of range").code, 0);
}

}  // namespace
}  // namespace kd
