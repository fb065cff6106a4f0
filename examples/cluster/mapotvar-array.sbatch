#!/bin/bash
# One project of a list per Slurm array task; each task's run report (JSON
# Lines) goes to REPORTS/TASK.jsonl, gathered by one `cat` when all are done.
#
#   sbatch --array=1-$(wc -l < LIST) mapotvar-array.sbatch LIST REPORTS [MAPOTVAR_BATCH]
#   ... then: cat REPORTS/*.jsonl > reports.jsonl
#
# A task is one sheet on one CPU (-j 1): the scheduler, not the program, spreads the sheets.
#SBATCH --job-name=mapotvar
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
set -euo pipefail
list=$1 reports=$2 program=${3:-mapotvar-batch}
project=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list")
mkdir -p "$reports"
exec "$program" -q -j 1 --report - "$project" > "$reports/$SLURM_ARRAY_TASK_ID.jsonl"
