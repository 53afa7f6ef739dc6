/*
 * Builds the text of a shell script that runs dumpsys over and over, ends a run that hangs, and
 * copies its output to a second file.
 */
#include "lib/probes/dumpsys/script.h"

#include "lib/probes/dumpsys/file_names.h"

namespace quenmar::lib::probes::dumpsys {

std::string DumpsysScript(std::string_view work_dir) {
  const std::string dir(work_dir);
  // The shell replaces $1 when the script runs. The redirection and cp quote both paths, so spaces
  // in the directory do not split them.
  const std::string temporary = dir + PackageFileName(kTemporaryPrefix, "$1");
  const std::string output = dir + PackageFileName(kOutputPrefix, "$1");
  return "#!/system/bin/sh\n"
         "\n"
         "timeout=$2\n"
         "\n"
         "if [ -z \"$timeout\" ]\n"
         "  then\n"
         "    timeout=18000\n"
         "fi\n"
         "\n"
         "i=\"1\"\n"
         "while [ $i -lt $timeout ]\n"
         "    do ( dumpsys meminfo $1> \"" +
         temporary +
         "\" ) & pid=$!\n"
         "\t( sleep 0.5 && kill -HUP $pid ) 2>/dev/null & watcher=$!\n"
         "\twait $pid 2>/dev/null && pkill -HUP -P $watcher\n"
         "\tcp \"" +
         temporary + "\" \"" + output +
         "\"\n"
         "\ti=$((i+1))\n"
         "\tsleep 0.1\n"
         "done";
}

}  // namespace quenmar::lib::probes::dumpsys
