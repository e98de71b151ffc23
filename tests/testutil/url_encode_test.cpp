#include "testutil/http_utils.h"

#include <gtest/gtest.h>

using namespace tarvex::testclient;

TEST(UrlEncodeText, EncodesPunctuationOnce) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"Last Name", "Last%20Name"},
      {"Disc %", "Disc%20%25"},
      {"100%!", "100%25%21"},
      {"%20", "%2520"},  // an escape already in the text is text, never decoded
      {"Drawer #", "Drawer%20%23"},
      {"Subtotal w/o tax", "Subtotal%20w%2Fo%20tax"},
      {"Tot Orig P$T$", "Tot%20Orig%20P%24T%24"},
      {"Cancel/Event/TotalDueBy Date", "Cancel%2FEvent%2FTotalDueBy%20Date"},
      {"Non-Inventory Flag", "Non%2DInventory%20Flag"},
      {"Orig Price (hidden)", "Orig%20Price%20%28hidden%29"},
      {"\"a'b\"", "%22a%27b%22"},
      {"&*+,.:;<=>?@", "%26%2A%2B%2C%2E%3A%3B%3C%3D%3E%3F%40"},
      {"SBS_NO [x] {y}", "SBS_NO%20[x]%20{y}"},
      {"Caf\xE9", "Caf\xE9"},  // bytes above 127 stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncodeText(c.text), c.encoded) << c.text;
}

TEST(EncodeQueryForSending, KeepsWhatTheServerReads) {
  struct Case {
    const char* url;
    const char* sent;
  };
  const Case cases[] = {
      // Encoded column names and the separators before query keys stay as built.
      {"http://h:1/v1/rest/customer?cols=\"Last%20Name\",\"Drawer%20%23\"",
       "http://h:1/v1/rest/customer?cols=%22Last%20Name%22,%22Drawer%20%23%22"},
      {"http://h:1/v1/rest/customer?cols=&filters=\"Sbs No\",eq,1;\"Last Name\",lk,\"Test\"",
       "http://h:1/v1/rest/customer?cols=&filters=%22Sbs%20No%22,eq,1;%22Last%20Name%22,lk,%22Test%22"},
      // A "#" or "&" typed in a filter no longer cuts or splits the query.
      {"http://h:1/v1/rest/so?cols=&filters=\"Package #\",eq,5",
       "http://h:1/v1/rest/so?cols=&filters=%22Package%20%23%22,eq,5"},
      {"http://h:1/v1/rest/customer?cols=&filters=\"Company\",eq,\"A&B\"",
       "http://h:1/v1/rest/customer?cols=&filters=%22Company%22,eq,%22A%26B%22"},
      // A "%" that begins no escape, "+", "=" in a value, control bytes, and
      // letters beyond ASCII as UTF-8 (here é and the euro sign).
      {"http://h:1/x?filters=\"Disc %\",eq,5%", "http://h:1/x?filters=%22Disc%20%25%22,eq,5%25"},
      {"http://h:1/x?filters=a+b=c\t\xE9\x80", "http://h:1/x?filters=a%2Bb%3Dc%09%C3%A9%E2%82%AC"},
      {"http://h:1/x?cols=&SORTS=a&limit=5", "http://h:1/x?cols=&SORTS=a&limit=5"},
      {"http://h:1/v1/rest/customer", "http://h:1/v1/rest/customer"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeQueryForSending(c.url), c.sent) << c.url;
}
