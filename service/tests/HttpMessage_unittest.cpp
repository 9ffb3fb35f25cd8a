#include <gtest/gtest.h>

#include "service/FormCoding.h"
#include "service/HttpMessage.h"

namespace TarvexService {
namespace {

TEST(HttpRequestParserTest, ReadsRequestLineHeadersAndBody) {
  const std::string text =
      "POST /upload/info?g_tk=5&ver=1 HTTP/1.1\r\nCookie:  skey=k; uin=1 \r\n"
      "Content-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n";
  CHttpRequest request;
  const ParseResult result = ParseHttpRequest(text, HttpLimits{}, request);
  ASSERT_EQ(result.state, EParse::Done);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/upload/info");
  EXPECT_EQ(request.query, "g_tk=5&ver=1");
  // The lookup ignores the case of the header's name, and the blanks around the value are gone.
  EXPECT_EQ(request.Header("cookie").value_or(""), "skey=k; uin=1");
  EXPECT_EQ(request.body, "hello");
  EXPECT_TRUE(request.KeepAlive());
  // The pipelined second request starts right after the first one's body.
  EXPECT_EQ(text.substr(result.consumed), "GET / HTTP/1.1\r\n\r\n");
}

TEST(HttpRequestParserTest, WaitsForTheWholeBody) {
  const std::string text = "POST /bzt_handler HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345";
  CHttpRequest request;
  EXPECT_EQ(ParseHttpRequest(text, HttpLimits{}, request).state, EParse::NeedMore);
  // The first 20 bytes end inside the request line, which is a reason to wait, not an error.
  EXPECT_EQ(ParseHttpRequest(text.substr(0, 20), HttpLimits{}, request).state, EParse::NeedMore);
  EXPECT_EQ(ParseHttpRequest(text + "67890", HttpLimits{}, request).state, EParse::Done);
  EXPECT_EQ(request.body, "1234567890");
}

TEST(HttpRequestParserTest, RefusesRequestsThatCannotBeFramed) {
  HttpLimits limits;
  limits.maxHeaderBytes = 256;
  limits.maxBodyBytes = 100;
  // The last two rows must be refused early: 101 announced bytes exceed the 100 allowed though no
  // body has come, and the 300-byte header exceeds 256 though its end never came. Waiting for more
  // would let a client fill the buffer.
  const struct {
    const char* name;
    std::string text;
    int status;
  } kCases[] = {
      {"no target", "GET HTTP/1.1\r\n\r\n", 400},
      {"relative target", "GET upload HTTP/1.1\r\n\r\n", 400},
      {"extra blank", "GET / HTTP/1.1 \r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
      {"blank before colon", "GET / HTTP/1.1\r\nContent-Length : 1\r\n\r\nx", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"headers too large", "GET / HTTP/1.1\r\nA: " + std::string(300, 'a'), 431},
  };
  for (const auto& c : kCases) {
    CHttpRequest request;
    const ParseResult result = ParseHttpRequest(c.text, limits, request);
    EXPECT_EQ(result.state, EParse::Error) << c.name;
    EXPECT_EQ(result.errorStatus, c.status) << c.name;
  }
}

TEST(HttpRequestParserTest, KeepAliveFollowsVersionAndConnectionHeader) {
  const struct {
    const char* text;
    bool keepAlive;
  } kCases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay; "Close" shows
  // that the header's value is compared without case.
  for (const auto& c : kCases) {
    CHttpRequest request;
    ASSERT_EQ(ParseHttpRequest(c.text, HttpLimits{}, request).state, EParse::Done) << c.text;
    EXPECT_EQ(request.KeepAlive(), c.keepAlive) << c.text;
  }
}

TEST(HttpReplyTest, SerializesWithLengthAndConnection) {
  CHttpReply reply;
  reply.status = 404;
  reply.headers.emplace_back("Content-Type", "text/plain");
  reply.body = "none";
  reply.close = true;
  EXPECT_EQ(reply.Serialize(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\nnone");
}

TEST(HttpReplyTest, EveryRefusalOfThePageServerHasItsPhrase) {
  const struct {
    int status;
    const char* phrase;
  } kCases[] = {{401, "Unauthorized"},           {411, "Length Required"},
                {415, "Unsupported Media Type"}, {421, "Misdirected Request"},
                {507, "Insufficient Storage"},   {299, "Unknown"}};
  for (const auto& c : kCases) {
    EXPECT_STREQ(ReasonPhrase(c.status), c.phrase) << c.status;
    CHttpReply reply;
    reply.status = c.status;
    EXPECT_EQ(reply.Serialize().rfind(
                  "HTTP/1.1 " + std::to_string(c.status) + " " + c.phrase + "\r\n", 0),
              0u);
  }
}

TEST(FormCodingTest, DecodesFieldsInOrder) {
  // Fields are split before they are decoded, so %26 and %3D stay inside the value. The empty
  // piece between the two "&" is dropped, while "flag" without "=" is kept with an empty value.
  const auto fields = ParseForm("size=10&&orifname=a%26b%3Dc+d%E4%BD%A0&flag&x=");
  ASSERT_TRUE(fields);
  const Fields expected = {
      {"size", "10"}, {"orifname", "a&b=c d\xE4\xBD\xA0"}, {"flag", ""}, {"x", ""}};
  EXPECT_EQ(*fields, expected);
  // One broken escape, in a value or a name, refuses the whole form.
  EXPECT_FALSE(ParseForm("a=%4"));
  EXPECT_FALSE(ParseForm("a=%zz"));
  EXPECT_FALSE(ParseForm("a%=1"));
}

TEST(FormCodingTest, SplitsCookies) {
  const Fields expected = {{"skey", "@k=1"}, {"uin", "10001"}};
  // Only the first "=" splits a cookie, so "@k=1" stays whole. Unlike in a form, a piece without
  // "=" is dropped.
  EXPECT_EQ(ParseCookie("skey=@k=1; uin=10001; ;junk"), expected);
}

}  // namespace
}  // namespace TarvexService
