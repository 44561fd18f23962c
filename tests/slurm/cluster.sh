#!/usr/bin/env bash
# A one-machine Slurm cluster of its own, for the tests: munged, slurmctld and
# slurmd with their key, configuration, state, spool, logs and sockets in one
# temporary folder and on free ports, so nothing system-wide is read or
# changed. Source it, then:
#   vant_cluster_start     sets VANT_CLUSTER (the folder) and SLURM_CONF
#   vant_cluster_stop      stops the daemons it started (by pid) and removes the folder
# The daemons run as root (slurmd starts jobs as their users), as in CI.

vant_cluster_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

vant_cluster_start() {
  local cpus=${1:-4}
  VANT_CLUSTER=$(mktemp -d /tmp/vant-slurm-cluster.XXXXXX)
  chmod 0755 "$VANT_CLUSTER"
  local c=$VANT_CLUSTER
  mkdir -m 0700 "$c/munge" "$c/state" "$c/spool"
  mkdir -m 0755 "$c/log"
  # munged wants a key of 32 bytes at least, readable by its user alone.
  head -c 1024 /dev/urandom > "$c/munge/munge.key"
  chmod 0400 "$c/munge/munge.key"
  /usr/sbin/munged --force --key-file="$c/munge/munge.key" --socket="$c/munge/munge.socket" \
    --pid-file="$c/munge/munged.pid" --log-file="$c/log/munged.log" --seed-file="$c/munge/munged.seed" \
    || { echo "cluster: munged did not start" >&2; cat "$c/log/munged.log" >&2; return 1; }

  local ctlport nodeport
  ctlport=$(vant_cluster_free_port) && nodeport=$(vant_cluster_free_port) || return 1
  [ "$ctlport" != "$nodeport" ] || nodeport=$((nodeport + 1))
  local host
  host=$(hostname -s)
  cat > "$c/slurm.conf" <<CONF
ClusterName=vanttest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctlport
SlurmdPort=$nodeport
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$c/munge/munge.socket
StateSaveLocation=$c/state
SlurmdSpoolDir=$c/spool/%n
SlurmctldPidFile=$c/slurmctld.pid
SlurmdPidFile=$c/slurmd.pid
SlurmctldLogFile=$c/log/slurmctld.log
SlurmdLogFile=$c/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
KillWait=2
InactiveLimit=0
Waittime=0
NodeName=vantnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=2000 State=UNKNOWN
PartitionName=vant Nodes=vantnode Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$c/slurm.conf
  /usr/sbin/slurmctld -f "$SLURM_CONF" -i \
    || { echo "cluster: slurmctld did not start" >&2; cat "$c/log/slurmctld.log" >&2; return 1; }
  /usr/sbin/slurmd -f "$SLURM_CONF" -N vantnode \
    || { echo "cluster: slurmd did not start" >&2; cat "$c/log/slurmd.log" >&2; return 1; }
  # Up when the node takes jobs.
  local state
  for _ in $(seq 1 100); do
    state=$(sinfo --noheader --nodes=vantnode --format=%T 2>/dev/null || true)
    case "$state" in idle*|mixed*|allocated*) return 0 ;; esac
    sleep 0.2
  done
  echo "cluster: the node did not come up (state '$state')" >&2
  tail -20 "$c/log/slurmctld.log" "$c/log/slurmd.log" >&2
  return 1
}

vant_cluster_stop_pid() {
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

vant_cluster_stop() {
  [ -n "${VANT_CLUSTER:-}" ] && [ -d "$VANT_CLUSTER" ] || return 0
  local c=$VANT_CLUSTER
  # Jobs still on the node end first: their slurmstepd would outlive slurmd.
  if [ -s "$c/slurmctld.pid" ] && kill -0 "$(cat "$c/slurmctld.pid")" 2>/dev/null; then
    scancel --full --user="$(id -un)" 2>/dev/null || true
    for _ in $(seq 1 100); do
      [ -z "$(squeue --noheader --format=%i 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  vant_cluster_stop_pid "$c/slurmd.pid"
  vant_cluster_stop_pid "$c/slurmctld.pid"
  vant_cluster_stop_pid "$c/munge/munged.pid"
  rm -rf "$c"
  VANT_CLUSTER=
}
