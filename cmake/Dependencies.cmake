# Libraries the product calls besides JUCE. Each later subsystem adds its own here.
