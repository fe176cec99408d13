#include "tests/host/EditorWindow.h"

EditorWindow::EditorWindow (juce::AudioProcessor& p)
    : plugin (p), editor (p.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;

    window = std::make_unique<juce::DocumentWindow> ("Host", juce::Colours::black, 0);
    window->setContentNonOwned (editor.get(), true);
    window->setTopLeftPosition (0, 0);
    window->setVisible (true);
}

EditorWindow::~EditorWindow()
{
    close();
}

unsigned long EditorWindow::hostWindow() const
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

void EditorWindow::close()
{
    if (window != nullptr)
        window->clearContentComponent();

    window.reset();

    if (editor != nullptr)
        plugin.editorBeingDeleted (editor.get());

    editor.reset();
}
