#include "tests/support/ServedAudio.h"

#include "tests/support/TestAudioFiles.h"
#include "tests/support/TestEnvironment.h"

ServedAudio& ServedAudio::get()
{
    static ServedAudio instance;
    return instance;
}

ServedAudio::ServedAudio() : root (TestEnvironment::home().getChildFile ("served"))
{
    root.createDirectory();

    ready = TestAudioFiles::writeWav (root.getChildFile ("tone48k.wav"), 48000.0, 2, 48000)
         && TestAudioFiles::writeWav (root.getChildFile ("tone44k.wav"), 44100.0, 2, 44100)
         && TestAudioFiles::writeWav (root.getChildFile ("long44k.wav"), 44100.0, 2, 441000)
         && TestAudioFiles::encodeMp3 (root.getChildFile ("tone44k.wav"), root.getChildFile ("tone.mp3"))
         && root.getChildFile ("page.html").replaceWithText ("<html><body>Not audio</body></html>");

    httpServer = std::make_unique<LocalHttpServer> (root);
    ready = ready && httpServer->isRunning();
}
