#include "service/rpc/RpcService.h"

#include <gtest/gtest.h>
#include <limits.h>

namespace {

TEST(RpcService, TheProgramNumberIsTheBasePlusTheInstanceUnsigned) {
  EXPECT_EQ(klv::service::RpcProgramNumber(0), 536871680u);
  EXPECT_EQ(klv::service::RpcProgramNumber(5), 536871685u);
  // The largest instance the command line takes still fits the port mapper's 32 bits.
  EXPECT_EQ(klv::service::RpcProgramNumber(INT_MAX), 0xa00002ffu);
}

}  // namespace
