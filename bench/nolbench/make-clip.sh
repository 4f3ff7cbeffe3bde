#!/usr/bin/env bash
# Makes the natural test clip of the main job and the encode benchmark: 720x480 at 29.97 frame/s,
# two photographs of the Debian wallpaper package lomiri-wallpapers-16.04 (the desktop-base
# artwork when they are missing), each scaled to cover 1440x960 and shown as one shot with a slow
# zoom and pan, a cut between them; written as a numbered run of raw UYVY frames. The photographs
# are clean and flat; the variants give them the texture of a camera:
#   grain   camera grain over every picture (ffmpeg noise=alls=5:allf=t), new in each picture
#   soft    the grain clip softened (gblur=sigma=1.2 after the grain)
#   make-clip.sh FOLDER [FRAMES] [plain|grain|soft]
#                                     (FRAMES: 300 = ten seconds, split between the two shots)
set -euo pipefail
clip=$1
frames=${2:-300}
variant=${3:-plain}
case $variant in
  plain) texture= ;;
  grain) texture=",noise=alls=5:allf=t" ;;
  soft) texture=",noise=alls=5:allf=t,gblur=sigma=1.2" ;;
  *) echo "make-clip.sh: the variant is plain, grain or soft, not $variant" >&2; exit 2 ;;
esac
rate=30000/1001
photos=(/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg
        /usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg)
for p in "${photos[@]}"; do
  if [ ! -f "$p" ]; then
    photos=(/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png
            /usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png)
    echo "(the photographs of lomiri-wallpapers-16.04 are missing: using ${photos[0]})"
    break
  fi
done
first=$((frames / 2))
second=$((frames - first))
shot() {  # shot <frames> <zoom start> <zoom step> <x expression> <y expression>
  echo "scale=1440:960:force_original_aspect_ratio=increase,crop=1440:960,setsar=1,"\
"zoompan=z='$2+$3*on':x='$4':y='$5':d=$1:s=720x480:fps=$rate"
}
echo "Making the $variant clip: $frames frames 720x480 at 29.97 frame/s from"
printf '  %s\n' "${photos[@]}"
rm -rf "$clip"
mkdir -p "$clip"
ffmpeg -nostdin -v error -y -i "${photos[0]}" -i "${photos[1]}" \
  -filter_complex "[0]$(shot $first 1.0 0.002 "(iw-iw/zoom)*on/$first" "(ih-ih/zoom)/2")[a];\
[1]$(shot $second 1.25 -0.0015 "(iw-iw/zoom)/2" "(ih-ih/zoom)*(1-on/$second)")[b];\
[a][b]concat=n=2:v=1$texture,format=uyvy422" \
  -frames:v "$frames" -c:v rawvideo -f image2 "$clip/clip%04d.uyvy"
