// The account's albums: the list, the videos of the album opened in their order (reordered by
// dragging or by their Up and Down buttons), the chooser that moves a video in, and deleting.
import {attempt, button, library, on, outcome} from '/events.js';

const list = document.getElementById('album-list');
const said = document.getElementById('album-outcome');
const shownBox = document.getElementById('album-shown');
const shownList = document.getElementById('album-videos');
const chooser = document.getElementById('album-chooser');
const choice = document.getElementById('album-choice');
let album = {cid: '', items: []};
let moving = null;  // the video the chooser was opened for
let dragged = -1;

const kMoveWords = {
  1: 'Moved into the album.',
  2: 'The service refused to move the video into the album.',
  3: 'Moved out of the album.',
  4: 'The service refused to move the video out of the album.',
};

function drawAlbums(albums) {
  list.replaceChildren(...albums.items.map((a) => {
    const li = document.createElement('li');
    li.dataset.cid = a.cid;
    const videos = a.videos + (a.videos === 1 ? ' video' : ' videos');
    li.append(button(a.title + ' (' + videos + ')', 'Open album ' + a.title, () => open(a.cid)),
              button('Delete', 'Delete album ' + a.title, () => {
                attempt(said, 'OnDeleteUploadAlbum', [a.cid]).catch(() => {});
              }));
    return li;
  }));
  document.getElementById('albums-empty').hidden = albums.items.length > 0;
}

function reorder(from, to) {
  if (from === to || from < 0 || to < 0 || to >= album.items.length) return;
  attempt(said, 'CustomOrderAlbumVideos', [from, to]).then(
      () => outcome(said, 'Reordered.'), () => {});
}

function drawAlbum(shown) {
  ++albumDraws;
  album = shown;
  shownBox.hidden = !shown.cid;
  document.getElementById('album-title').textContent = shown.title;
  shownList.replaceChildren(...shown.items.map((video, index) => {
    const li = document.createElement('li');
    li.draggable = true;
    li.dataset.vid = video.vid;
    const title = video.title || video.vid;
    const name = document.createElement('span');
    name.className = 'title';
    name.textContent = title;
    li.append(name,
              button('Up', 'Move ' + title + ' up', () => reorder(index, index - 1)),
              button('Down', 'Move ' + title + ' down', () => reorder(index, index + 1)),
              button('Move out', 'Move ' + title + ' out of the album', () => {
                attempt(said, 'MoveAlbumVideo', [shown.cid, video.vid, 2]).catch(() => {});
              }));
    li.addEventListener('dragstart', (e) => {
      dragged = index;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', video.vid);
    });
    li.addEventListener('dragover', (e) => e.preventDefault());
    li.addEventListener('drop', (e) => {
      e.preventDefault();
      reorder(dragged, index);
      dragged = -1;
    });
    return li;
  }));
  document.getElementById('album-empty').hidden = !shown.cid || shown.items.length > 0;
}

function open(cid) {
  attempt(said, 'RequestUploadAlbumVideos', [1, cid]).catch(() => {});
}

function refresh() {
  attempt(said, 'RequestUploadAlbumList', [1]).catch(() => {});
}

// Opens the chooser of albums for |video|, once the manager has them.
export function chooseAlbum(video) {
  moving = video;
  outcome(said, 'Finding the albums…');
  attempt(said, 'AddUploadVideoToAlbum', [video.vid]).catch(() => { moving = null; });
}

on('OnAddVideosToAlbum', (data) => {
  if (!moving) return;
  if (data.choices.length === 0) {
    outcome(said, 'There is no album to move the video into.');
    moving = null;
    return;
  }
  choice.replaceChildren(...data.choices.map((c) => {
    const option = document.createElement('option');
    option.value = c.cid;
    option.textContent = c.title;
    return option;
  }));
  document.getElementById('album-choice-label').textContent =
      'Album for ' + (moving.title || moving.vid);
  outcome(said, '');
  chooser.returnValue = '';
  chooser.showModal();
});
on('OnRequestAlbumFail', () => {
  outcome(said, 'The service did not list the albums to choose from.');
  moving = null;
});
chooser.addEventListener('close', () => {
  const video = moving;
  moving = null;
  if (chooser.returnValue !== 'move' || !video) return;
  attempt(said, 'MoveAlbumVideo', [choice.value, video.vid, 1]).catch(() => {});
});
on('OnMoveVideoToAlbumResult', (data) => {
  outcome(said, kMoveWords[data.result] || 'Unknown outcome of the move.');
  // Nothing changes here by itself: the lists are asked for again.
  refresh();
  if (album.cid) open(album.cid);
});
on('OnDeleteAlbumResult', (data) => {
  outcome(said, data.result === 3 ? 'Album deleted.' : 'The service refused to delete the album.');
  if (data.result === 3) refresh();
});
on('OnUploadAlbumListLoadStatus', (data) => {
  if (data.status === 1) {
    drawAlbums(data.albums);
    if (album.cid && !data.albums.items.some((a) => a.cid === album.cid)) {
      drawAlbum({cid: '', title: '', items: []});
    }
  }
  if (data.status === 4) outcome(said, 'The service did not list the albums.');
});
on('OnAlbumVideoListLoadStatus', (data) => {
  if (data.status === 1) drawAlbum(data.album);
  if (data.status === 4) outcome(said, 'The service did not list the album\'s videos.');
});
document.getElementById('album-refresh').addEventListener('click', refresh);

// Each (re)connect of the stream, once it is there to hear the answers: the albums are asked
// for again, and the album shown is read unless its videos arrive meanwhile.
let albumDraws = 0;
on('snapshot', () => {
  const before = albumDraws;
  library().then((state) => { if (albumDraws === before) drawAlbum(state.album); }, () => {});
  refresh();
});
