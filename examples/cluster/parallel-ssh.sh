#!/bin/bash
# The sheets of a list spread over several machines by SSH with GNU Parallel;
# every sheet's run report comes back on standard output (JSON Lines).
#
#   parallel-ssh.sh LIST [SSHLOGINS] > reports.jsonl
#
# SSHLOGINS is GNU Parallel's --sshlogin list, e.g. "2/node1,2/node2,:" (two
# sheets at once on node1 and node2, and the local machine); the default ":"
# runs them here. Every machine needs mapotvar-batch on its PATH and the
# projects, pictures and outputs at the same paths (a shared file system).
set -euo pipefail
list=$1 logins=${2:-:}
exec parallel --will-cite --sshlogin "$logins" --halt never \
    mapotvar-batch -q -j 1 --report - {} :::: "$list"
