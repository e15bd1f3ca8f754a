#!/usr/bin/python3
"""Lists the stumps of an OpenCV Haar cascade (the XML files of Debian's opencv-data) as text
for sp-train's conversion:

  opencv_stumps.py CASCADE.xml > STUMPS.txt

Output: "window W H", then per stage "stage THRESHOLD N" followed by N lines
"stump THRESHOLD LEFT RIGHT R" + R rectangles "x y w h weight". Trees deeper than a stump and
tilted features are refused (exit status 1).
"""
import sys
import xml.etree.ElementTree as ET


def main():
    root = ET.parse(sys.argv[1]).getroot()
    c = root.find("cascade")
    feats = []
    for f in c.find("features"):
        if f.find("tilted") is not None and f.find("tilted").text.strip() != "0":
            sys.exit("tilted feature")
        feats.append([r.text.split() for r in f.find("rects")])
    print("window %s %s" % (c.find("width").text.strip(), c.find("height").text.strip()))
    for st in c.find("stages"):
        weak = list(st.find("weakClassifiers"))
        print("stage %s %d" % (st.find("stageThreshold").text.strip(), len(weak)))
        for w in weak:
            nodes = w.find("internalNodes").text.split()
            leaves = w.find("leafValues").text.split()
            if len(nodes) != 4 or nodes[0] != "0" or nodes[1] != "-1":
                sys.exit("not a stump")
            rects = feats[int(nodes[2])]
            print("stump %s %s %s %d" % (nodes[3], leaves[0], leaves[1], len(rects)))
            for r in rects:
                print(" ".join(r))


if __name__ == "__main__":
    main()
