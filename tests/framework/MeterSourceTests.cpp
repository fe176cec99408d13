#include "framework/MeterSource.h"

#include <gtest/gtest.h>

#include <vector>

TEST (MeterSourceTest, LevelsAreTheSignedMaximumOfEachChannel)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<float>> channels;
        float left, right;
    };

    const Case cases[] = {
        { "stereo", { { 0.1f, 0.5f, -0.9f }, { -0.2f, 0.3f, 0.25f } }, 0.5f, 0.3f },
        { "mono", { { 0.2f, 0.7f, -1.0f } }, 0.7f, 0.7f },
        { "negative only", { { -0.5f, -0.25f }, { -0.8f, -0.6f } }, -0.25f, -0.6f },
    };

    for (const auto& c : cases)
    {
        pluvex::MeterSource meter;
        EXPECT_EQ (meter.getLeftLevel(), 0.0f);
        EXPECT_EQ (meter.getRightLevel(), 0.0f);

        std::vector<const float*> pointers;
        for (const auto& channel : c.channels)
            pointers.push_back (channel.data());

        meter.updateLevels (pointers.data(), (int) pointers.size(), (int) c.channels.front().size());
        EXPECT_EQ (meter.getLeftLevel(), c.left) << c.what;
        EXPECT_EQ (meter.getRightLevel(), c.right) << c.what;
    }
}
