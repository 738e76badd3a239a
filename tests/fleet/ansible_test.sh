#!/usr/bin/env bash
# ansible-test over the collection, as collections are tested, from a copy
# of deploy/ansible at ansible_collections/hddid/fleet in a folder of the
# build (ansible-test runs only from such a tree), offline: the machine's
# Python 3.11 with Debian's packages, no virtual environment of PyPI's.
#   ansible_test.sh units FOLDER [PROGRAM...]
#       the Python tests of tests/unit/, with the checkout's PROGRAMs (the
#       program's own rules the tests hold the collection's against) on
#       the PATH
#   ansible_test.sh sanity FOLDER
#       every sanity test but those whose packages ansible-test takes from
#       PyPI alone (skipped below), and pep8's checks with Debian's
#       pycodestyle
set -euo pipefail
command=$1 folder=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
collection=$folder/ansible_collections/hddid/fleet
rm -rf "$folder"
mkdir -p "$collection" "$folder/bin"
# What ansible-galaxy would build: not the checkout's collections/, which
# links the folder to itself, nor what runs leave.
tar -C "$here/../../deploy/ansible" --exclude=./collections --exclude=./collected --exclude=./inventory.ini \
  --exclude=__pycache__ --exclude=./tests/output -cf - . | tar -C "$collection" -xf -
cd "$collection"
# A repository of its own: ansible-test lists a tree's files with git where
# one holds it, and the checkout's ignores the build.
git init -q .
case $command in
  units)
    for program; do ln -s "$program" "$folder/bin/"; done
    PATH=$folder/bin:$PATH ansible-test units --local --python 3.11 --num-workers 4 --color no
    ;;
  sanity)
    # Each of these installs its own pinned packages from PyPI into a
    # virtual environment, which this machine cannot reach.
    skipped=(ansible-doc changelog import pep8 pylint runtime-metadata validate-modules yamllint)
    ansible-test sanity --local --python 3.11 --color no "${skipped[@]/#/--skip-test=}"
    # pep8 as ansible-test's own runs it, with Debian's pycodestyle.
    settings=/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity/pep8
    /usr/bin/python3 -m pycodestyle --max-line-length 160 --ignore="$(paste -sd, "$settings/current-ignore.txt")" plugins tests
    ;;
  *)
    echo "usage: $0 units|sanity FOLDER [PROGRAM...]" >&2
    exit 2
    ;;
esac
