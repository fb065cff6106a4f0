#!/bin/bash
# A one-node Slurm (slurm-wlm and munge) with its configuration, state, logs
# and sockets in a scratch folder: no system file is touched, and every daemon
# started here is stopped by its process id when the script ends, also on
# failure. A dozen sheets made from the bundled example (other crops and
# densities) run as an array job, then through GNU Parallel; every output
# must be byte-identical to a local run.
#
#   tools/cluster_demo.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
program=$build/bin/mapotvar-batch
here=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d /tmp/mapotvar-cluster.XXXXXX)
pids=()

stop_daemons() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        # Up to 10 s each for a clean stop, then for good.
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
finish() {
    local status=$?
    stop_daemons
    if [ $status -ne 0 ]; then
        echo "cluster-demo: FAILED; logs in $scratch" >&2
        tail -n 20 "$scratch"/*.log "$scratch"/*.out >&2 2>/dev/null || true
    else
        rm -rf "$scratch"
    fi
    exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Ports of our own, so that a Slurm already on the machine is not disturbed.
base=$((20000 + RANDOM % 20000))
node=$(hostname -s)
cpus=$(nproc)
mkdir -p "$scratch"/{state,spool,sheets,reference,reports}
chmod 700 "$scratch"

# munge: a fresh key, socket, pid and log in the scratch folder.
dd if=/dev/urandom of="$scratch/munge.key" bs=1024 count=1 status=none
chmod 400 "$scratch/munge.key"
socket=$scratch/munge.socket
munged --foreground --force --key-file="$scratch/munge.key" --socket="$socket" --pid-file="$scratch/munged.pid" \
    --log-file="$scratch/munged.log" --seed-file="$scratch/munged.seed" 2> "$scratch/munged.out" &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done

cat > "$scratch/slurm.conf" <<CONF
ClusterName=mapotvar-demo
SlurmctldHost=$node
SlurmUser=$(id -un)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=demo Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$scratch/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" > "$scratch/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$scratch/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated)' && break
    sleep 0.2
done
sinfo -h -o %T | grep -qE '^(idle|mixed|allocated)' || { echo "cluster-demo: the node did not come up" >&2; exit 1; }

# A dozen sheets: the example with other crops and densities.
cp "$here/examples/sheet.bmp" "$here/examples/sheet.pol" "$scratch/sheets/"
python3 - "$here/examples/sheet.mvp" "$scratch/sheets" <<'PY'
import sys
lines = open(sys.argv[1], "rb").read().decode("cp1250").split("\r\n")
for k in range(12):
    l = list(lines)
    l[1] = f"sheet-{k:02}.bmp"
    l[8] = f"{740100 + 7 * k:.3f} {740580 - 11 * k:.3f}"
    l[9] = f"{1045000 + 3 * k:.3f} {1045450 - 13 * k:.3f}"
    l[10] = str(2 + k % 5)
    open(f"{sys.argv[2]}/sheet-{k:02}.mvp", "wb").write("\r\n".join(l).encode("cp1250"))
PY
ls "$scratch"/sheets/sheet-*.mvp > "$scratch/list"
for project in $(cat "$scratch/list"); do
    name=$(basename "$project" .mvp)
    "$program" -q -j 1 -o "$scratch/reference/$name.bmp" "$project" > /dev/null
done

check() {
    local how=$1 project name
    for project in $(cat "$scratch/list"); do
        name=$(basename "$project" .mvp)
        cmp -s "$scratch/sheets/$name.bmp" "$scratch/reference/$name.bmp" ||
            { echo "cluster-demo: $how: $name.bmp differs from the local run" >&2; exit 1; }
    done
    [ "$(grep -c '"succeeded":true' "$2")" -eq 12 ] || { echo "cluster-demo: $how: not 12 reports" >&2; exit 1; }
    echo "cluster-demo: $how: 12 sheets byte-identical to local runs, 12 reports in $(basename "$2")"
}

sbatch --wait --quiet --array=1-12 "$here/examples/cluster/mapotvar-array.sbatch" \
    "$scratch/list" "$scratch/reports" "$program"
cat "$scratch"/reports/*.jsonl > "$scratch/slurm-reports.jsonl"
check "Slurm array job" "$scratch/slurm-reports.jsonl"

rm -f "$scratch"/sheets/sheet-*.bmp
PATH=$build/bin:$PATH "$here/examples/cluster/parallel-ssh.sh" "$scratch/list" > "$scratch/parallel-reports.jsonl" 2> "$scratch/parallel.log"
check "GNU Parallel" "$scratch/parallel-reports.jsonl"
