#include "bridge/DesktopAppLauncher.h"

#include "platform/DetachedProcess.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File executableIn (const juce::String& folder)
{
    // A relative folder names nothing: it would depend on the host's working folder.
    if (! juce::File::isAbsolutePath (folder))
        return {};

    return juce::File (folder).getChildFile (DesktopAppLauncher::executableName);
}

struct Exec
{
    std::string path;
    char* argv[2] {};
};
} // namespace

juce::File DesktopAppLauncher::findDesktopAppExecutable (const juce::String& preferredFolder)
{
    if (const auto* variable = std::getenv (installPathVariable); variable != nullptr && *variable != 0)
        return executableIn (juce::String::fromUTF8 (variable));

    if (preferredFolder.isNotEmpty())
        return executableIn (preferredFolder);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File installed[] = { home.getChildFile (".local/lib/vorn").getChildFile (executableName),
                                     juce::File ("/usr/local/lib/vorn").getChildFile (executableName) };

    for (const auto& candidate : installed)
        if (isRunnable (candidate))
            return candidate;

    return installed[0];
}

bool DesktopAppLauncher::isRunnable (const juce::File& executable)
{
    const auto path = executable.getFullPathName();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    struct stat info {};
    const auto utf8 = path.toStdString();
    return ::stat (utf8.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (utf8.c_str(), X_OK) == 0;
}

DesktopAppLauncher::Outcome DesktopAppLauncher::launch (const juce::File& executable)
{
    if (! isRunnable (executable))
        return Outcome::notFound;

    // Prepared before the fork: the child may not allocate.
    Exec exec;
    exec.path = executable.getFullPathName().toStdString();
    exec.argv[0] = exec.path.data();

    const auto started = DetachedProcess::start ([] (void* context, int reportFd)
                                                 {
                                                     auto& e = *static_cast<Exec*> (context);
                                                     DetachedProcess::execute (e.path.c_str(), e.argv, reportFd, false);
                                                 },
                                                 &exec, true);

    return started ? Outcome::started : Outcome::launchFailed;
}

juce::String DesktopAppLauncher::notFoundMessage (const juce::File& executable)
{
    return "Could not find the Vorn desktop app.\n\n"
           "Expected location:\n"
         + executable.getFullPathName() + "\n\n"
         + "Please make sure the Vorn desktop app is installed.";
}
