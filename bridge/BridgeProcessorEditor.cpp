#include "bridge/BridgeProcessorEditor.h"

#include "processor/PluvexAudioProcessor.h"

#include "VornBridgeAssets.h"

namespace
{
const juce::Identifier scaleProperty { "scale_fac_id" };

/** The resize icon: tried as a bitmap first, then read as SVG. */
std::unique_ptr<juce::Drawable> resizeIcon()
{
    return juce::Drawable::createFromImageData (VornBridgeAssets::resize_svg, (size_t) VornBridgeAssets::resize_svgSize);
}
} // namespace

BridgeProcessorEditor::BridgeProcessorEditor (PluvexAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      content (p)
{
    addAndMakeVisible (content);

    resizeCorner = std::make_unique<pluvex::ResizeCorner> (this, getConstrainer(), resizeIcon());
    addAndMakeVisible (*resizeCorner);

    setSize (baseWidth, baseHeight);

    auto& limits = *getConstrainer();
    limits.setFixedAspectRatio ((double) ((float) baseWidth / (float) baseHeight));
    limits.setSizeLimits ((int) (baseWidth * minimumScale), (int) (baseHeight * minimumScale),
                               (int) (baseWidth * maximumScale), (int) (baseHeight * maximumScale));
    setResizable (true, false);
}

BridgeProcessorEditor::~BridgeProcessorEditor() = default;

void BridgeProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF000000));
}

void BridgeProcessorEditor::resized()
{
    const auto quotient = (float) getHeight() / (float) baseHeight;
    const auto scale = quotient < minimumScale ? minimumScale : juce::jmin (maximumScale, quotient);

    processor.getParameterManager().getState().setProperty (scaleProperty, (double) scale, nullptr);

    content.setBounds (0, 0, baseWidth, baseHeight);
    content.setTransform (juce::AffineTransform::scale (scale));

    if (resizeCorner != nullptr)
    {
        const auto e = (float) getWidth() * 0.06f;
        resizeCorner->setBounds (juce::roundToInt ((float) getWidth() - e), juce::roundToInt ((float) getHeight() - e),
                                 juce::roundToInt (e), juce::roundToInt (e));
        resizeCorner->toFront (false);
    }
}
