#include "server/backend.h"

#include <gtest/gtest.h>

#include "server/backend_fixture.h"

namespace anvilo::test {
namespace {

TEST(Backend, ServesItsRoutesWithTheTokenOnly) {
  BackendFixture fixture;
  fixture.start();
  ClientResponse response = fixture.send("POST", "/downloads", Json::object());
  EXPECT_EQ(response.status, 400);
  ClientRequest anonymous = ClientRequest::post("/api/v1/downloads", "{}");
  EXPECT_EQ(httpRequest(fixture.port, anonymous).status, 401);
}

}  // namespace
}  // namespace anvilo::test
