#!/bin/bash
# A catfield run spread over several nodes of a cluster. Submit it from the run folder
# SPDX-License-Identifier: MIT
# (the one holding PARAMETERS.TXT and SAMPLES.TXT, and MASK.TXT if any):
#
#   sbatch catfield.sbatch
#
# Realization r is simulated by rank (r - 1) mod P of the P ranks; rank 0 reads the inputs
# and writes every file and the console lines, in realization order. The files are the
# same bytes as those of catfield run alone, for any number of nodes and tasks.
#
# One task (rank) per node, using every processor of the node for its threads, is the usual
# choice: the ranks exchange only finished realizations, one byte per cell, and the counts
# of the summaries at the end.
#SBATCH --job-name=catfield
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --time=04:00:00
#SBATCH --output=catfield-%j.log

set -euo pipefail

# Each rank runs as many threads as the processors it may use: those Slurm gives the task.
# SIGTERM at the time limit stops the run cleanly: every file written so far is complete.
cd "${SLURM_SUBMIT_DIR}"
srun catfield
